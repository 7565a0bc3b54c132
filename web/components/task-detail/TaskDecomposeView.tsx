"use client";

import {
  type Announcements,
  closestCenter,
  DndContext,
  type DragEndEvent,
  KeyboardSensor,
  type Modifier,
  PointerSensor,
  TouchSensor,
  type UniqueIdentifier,
  useSensor,
  useSensors,
} from "@dnd-kit/core";
import { arrayMove, SortableContext, sortableKeyboardCoordinates, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { Plus, Repeat, Sparkles, Star } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { type KeyboardEvent, useEffect, useRef, useState } from "react";
import { SchedulePopover } from "@/components/task-detail/SchedulePopover";
import { TaskStepCard } from "@/components/task-detail/TaskStepCard";
import { WrappingLine } from "@/components/task-detail/WrappingLine";
import { cn } from "@/components/ui/cn";
import { useFocusHandoff } from "@/components/ui/focus-handoff";
import { formatLocalizedDateTime } from "@/lib/locale/format";
import { useLatest } from "@/lib/requests/hooks";
import { type PressProps, usePress } from "@/lib/requests/press";
import { stepsShownAtDensity } from "@/lib/tasks/depth";
import type { Task, TaskQuickAction, TaskStep } from "@/lib/tasks/records";
import { buildRecurrence, type RepeatChoice, repeatChoiceOf } from "@/lib/tasks/repeat";

export type TaskFieldPatch = Partial<Pick<Task, "title" | "scheduled_at" | "is_recurring" | "recurrence_cron" | "must_do_today" | "estimated_minutes">>;

type Props = {
  task: Task;
  aiMessage: string | null;
  autoFocusTitle: boolean;
  breakdownRunning: boolean;
  onDensityChange: (density: number) => void;
  breakdown: PressProps;
  onFieldChange: (patch: TaskFieldPatch) => Promise<unknown>;
  onToggleStep: (stepId: string, done: boolean) => Promise<unknown>;
  // Answers whether the step was added: the typed title stays until it was.
  onAddStep: (title: string) => Promise<boolean>;
  onDeleteStep: (stepId: string) => Promise<unknown>;
  onReorder: (shownIdsInNewOrder: string[]) => void;
  onQuickAction: (step: TaskStep, action: TaskQuickAction) => void;
  onEditStep: (stepId: string, patch: { title?: string; description?: string | null }) => void;
};

const DENSITY_KEYS = ["minimal", "balanced", "detailed"] as const;
const REPEAT_CHOICES: RepeatChoice[] = ["none", "daily", "weekdays", "weekly"];
// Cards move along the list only.
const restrictToVerticalAxis: Modifier = ({ transform }) => ({ ...transform, x: 0 });

const chip = "inline-flex items-center gap-1.5 rounded-full border border-line bg-surface-strong px-3 py-1.5 text-sm text-ink";

export function TaskDecomposeView(props: Props) {
  const { task, aiMessage, breakdownRunning } = props;
  const t = useTranslations("TaskDecompose");
  const locale = useLocale();
  const [density, setDensity] = useState<number>(task.density);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [adding, setAddingState] = useState(false);
  // The step editor and its opening button take each other's place: the focus follows to the other one.
  const addStepButton = useRef<HTMLButtonElement>(null);
  const handOff = useFocusHandoff();
  const setAdding = (on: boolean) => {
    setAddingState(on);
    if (!on) handOff(() => addStepButton.current);
  };
  const [newStep, setNewStep] = useState("");
  const typedStep = useLatest(newStep);
  const [titleDraft, setTitleDraft] = useState<string | null>(null);
  const [minutesText, setMinutesText] = useState<string | null>(null);
  const titleRef = useRef<HTMLTextAreaElement>(null);

  // The depth in force follows the task's own whenever that changes.
  const [seenDensity, setSeenDensity] = useState(task.density);
  if (seenDensity !== task.density) {
    setSeenDensity(task.density);
    setDensity(task.density);
  }

  useEffect(() => {
    if (!props.autoFocusTitle) return;
    const frame = requestAnimationFrame(() => {
      titleRef.current?.focus();
      titleRef.current?.select();
    });
    return () => cancelAnimationFrame(frame);
  }, [props.autoFocusTitle, task.id]);

  const shown = stepsShownAtDensity(
    [...task.steps].sort((a, b) => a.order - b.order),
    density,
  );
  const shownIds = shown.map((s) => s.id);

  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 8 } }),
    useSensor(TouchSensor, { activationConstraint: { delay: 200, tolerance: 5 } }),
    // Space or Enter on a handle picks the step up, the arrows move it, Space or Enter drops it, Escape
    // puts it back.
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const tr = useTranslations("TaskDecompose.step.reorder");
  const spoken = (id: UniqueIdentifier, at: UniqueIdentifier | undefined) => ({
    title: shown.find((s) => s.id === String(id))?.title ?? "",
    position: shownIds.indexOf(String(at ?? id)) + 1,
    total: shownIds.length,
  });
  const announcements: Announcements = {
    onDragStart: ({ active }) => tr("pickedUp", spoken(active.id, active.id)),
    // Over itself is where a pick-up starts: its own announcement says so.
    onDragOver: ({ active, over }) => (over && over.id !== active.id ? tr("moved", spoken(active.id, over.id)) : undefined),
    onDragEnd: ({ active, over }) => (over ? tr("dropped", spoken(active.id, over.id)) : tr("cancelled", spoken(active.id, active.id))),
    onDragCancel: ({ active }) => tr("cancelled", spoken(active.id, active.id)),
  };
  const onDragEnd = ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id) return;
    const from = shownIds.indexOf(String(active.id));
    const to = shownIds.indexOf(String(over.id));
    if (from < 0 || to < 0) return;
    props.onReorder(arrayMove(shownIds, from, to));
  };

  const commitTitle = () => {
    const text = titleDraft?.trim();
    setTitleDraft(null);
    if (text && text !== task.title) void props.onFieldChange({ title: text });
  };

  // The typed step stays in its field until the service has it; two Enters add it once.
  // Must-do is a toggle of the task: one change per press, the next one reading the reply's value.
  const mustDo = usePress(async (on: boolean) => {
    await props.onFieldChange({ must_do_today: on });
  });
  const stepAdd = usePress(async () => {
    const text = newStep.trim();
    if (!text) return;
    if (!(await props.onAddStep(text))) return;
    // Something else typed meanwhile stays open for its own Enter.
    if (typedStep.current.trim() !== text) return;
    setNewStep("");
    setAdding(false);
  });
  const onStepKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape") {
      setAdding(false);
      setNewStep("");
    }
  };

  const scheduledDate = task.scheduled_at ? new Date(task.scheduled_at) : null;
  const repeat = repeatChoiceOf(task.is_recurring, task.recurrence_cron);
  const finished = task.status === "completed" || task.status === "archived";
  const minutesShown = minutesText ?? (task.estimated_minutes ? String(task.estimated_minutes) : "");

  return (
    <div className="grid gap-5">
      <div className="grid gap-2">
        <span className="inline-flex w-fit items-center gap-1.5 rounded-full bg-brand/12 px-3 py-1 text-xs font-semibold text-brand-deep">
          <Sparkles className="h-3.5 w-3.5" aria-hidden />
          {t("badge")}
        </span>
        <WrappingLine
          ref={titleRef}
          value={titleDraft ?? task.title}
          placeholder={t("titlePlaceholder")}
          aria-label={t("titlePlaceholder")}
          onFocus={() => setTitleDraft(task.title)}
          onValueChange={setTitleDraft}
          onBlur={commitTitle}
          className="focus-mark w-full min-w-0 rounded-md bg-transparent text-2xl font-bold text-ink sm:text-3xl"
        />
        <p className="whitespace-pre-line text-sm text-muted">{aiMessage ?? task.description ?? t("descriptionFallback")}</p>
      </div>

      <div className="flex flex-wrap items-center gap-2">
        {task.journey_title ? <span className={chip}>{task.journey_title}</span> : null}
        {task.stage_title ? <span className={chip}>{task.stage_title}</span> : null}
        <span className={chip}>{task.task_type === "checkin" ? t("taskType.checkin") : t("taskType.action")}</span>
        <SchedulePopover
          scheduledAt={task.scheduled_at ?? null}
          className={cn(chip, "hover:border-brand/50")}
          onSchedule={(scheduledAt) => props.onFieldChange({ scheduled_at: scheduledAt })}
        />
        <label className={cn(chip, "pr-1")}>
          <Repeat className="h-4 w-4 text-muted" aria-hidden />
          <span className="sr-only">{t("repeat.label")}</span>
          <select
            value={repeat}
            aria-label={t("repeat.label")}
            onChange={(event) => props.onFieldChange(buildRecurrence(event.target.value as RepeatChoice, scheduledDate ?? new Date()))}
            className="focus-mark rounded-md bg-transparent pr-1"
          >
            {REPEAT_CHOICES.map((choice) => (
              <option key={choice} value={choice}>
                {t(`repeat.${choice}`)}
              </option>
            ))}
          </select>
        </label>
        <button
          type="button"
          aria-pressed={Boolean(task.must_do_today)}
          {...mustDo.press(!task.must_do_today)}
          className={cn(chip, task.must_do_today && "border-brand bg-brand/10 text-brand-deep")}
        >
          <Star className="h-4 w-4" aria-hidden fill={task.must_do_today ? "currentColor" : "none"} />
          {t("mustDoToday")}
        </button>
        {/* Label, number and unit read as one phrase ("Time 30 min"); the number field draws no spin
            arrows: squeezed into the chip they read as a stray colon between the words. */}
        <label className={chip}>
          <span className="text-muted">{t("minutes.label")}</span>
          <input
            type="number"
            min={0}
            inputMode="numeric"
            value={minutesShown}
            aria-label={t("minutes.label")}
            onChange={(event) => {
              setMinutesText(event.target.value);
              props.onFieldChange({ estimated_minutes: Number(event.target.value) || 0 });
            }}
            onBlur={() => setMinutesText(null)}
            className="focus-mark w-12 appearance-none rounded-md border-b border-line bg-transparent text-right [-moz-appearance:textfield] [&::-webkit-inner-spin-button]:appearance-none [&::-webkit-outer-spin-button]:appearance-none"
          />
          <span className="text-muted">{t("minutes.unit")}</span>
        </label>
        {task.is_recurring && task.next_run_at !== undefined ? (
          <span className={chip}>
            {t("nextRun", {
              time: task.next_run_at
                ? (formatLocalizedDateTime(task.next_run_at, locale, { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" }) ?? "-")
                : "-",
            })}
          </span>
        ) : null}
      </div>

      <section className="grid gap-3 rounded-3xl border border-line bg-surface p-4 sm:p-5" aria-label={t("depth.title")}>
        <div className="flex flex-wrap items-center justify-between gap-3">
          <div>
            <p className="text-sm font-semibold text-ink">{t("depth.title")}</p>
            <p className="text-sm text-brand-deep">{t(`depth.${DENSITY_KEYS[density] ?? "balanced"}`)}</p>
          </div>
          {finished ? null : (
            <button
              type="button"
              {...props.breakdown}
              className="inline-flex items-center gap-2 rounded-xl bg-brand px-4 py-2 text-sm font-semibold text-on-brand shadow hover:bg-brand-strong aria-disabled:opacity-60"
            >
              <Sparkles className="h-4 w-4" aria-hidden />
              {breakdownRunning ? t("breakdown.running") : task.steps.length ? t("breakdown.again") : t("breakdown.first")}
            </button>
          )}
        </div>
        <input
          type="range"
          min={0}
          max={2}
          step={1}
          value={density}
          disabled={breakdownRunning}
          aria-label={t("depth.title")}
          onChange={(event) => {
            const value = Number(event.target.value);
            setDensity(value);
            props.onDensityChange(value);
          }}
          className="w-full accent-[var(--color-brand)]"
        />
        <div className="flex justify-between text-xs text-muted">
          <span>{t("depth.scaleStart")}</span>
          <span>{t("depth.scaleEnd")}</span>
        </div>
      </section>

      <div className={cn("grid gap-3", breakdownRunning && "pointer-events-none opacity-50")} aria-busy={breakdownRunning || undefined}>
        <DndContext
          sensors={sensors}
          collisionDetection={closestCenter}
          modifiers={[restrictToVerticalAxis]}
          onDragEnd={onDragEnd}
          accessibility={{ announcements, screenReaderInstructions: { draggable: tr("instructions") } }}
        >
          <SortableContext items={shownIds} strategy={verticalListSortingStrategy}>
            <ul className="grid gap-2">
              {shown.map((step) => (
                <TaskStepCard
                  key={step.id}
                  step={step}
                  density={density}
                  isMva={step.id === task.mva_step_id}
                  expanded={expanded.has(step.id)}
                  onToggleExpanded={() =>
                    setExpanded((set) => {
                      const next = new Set(set);
                      if (next.has(step.id)) next.delete(step.id);
                      else next.add(step.id);
                      return next;
                    })
                  }
                  onToggleComplete={props.onToggleStep}
                  onDelete={() => props.onDeleteStep(step.id)}
                  onQuickAction={(action) => props.onQuickAction(step, action)}
                  onEditStep={(patch) => props.onEditStep(step.id, patch)}
                />
              ))}
            </ul>
          </SortableContext>
        </DndContext>

        {adding ? (
          <form {...stepAdd.form()} className="flex flex-wrap items-center gap-2 rounded-2xl border border-brand/50 bg-surface-strong p-3">
            <input
              autoFocus
              value={newStep}
              onChange={(event) => setNewStep(event.target.value)}
              onKeyDown={onStepKey}
              placeholder={t("addStep.placeholder")}
              aria-label={t("addStep.placeholder")}
              className="focus-mark min-w-0 flex-1 rounded-md bg-transparent text-[15px] text-ink"
            />
            <button type="button" onClick={() => (setAdding(false), setNewStep(""))} className="rounded-lg px-3 py-1.5 text-sm text-muted hover:bg-black/5">
              {t("addStep.cancel")}
            </button>
            <button
              {...stepAdd.submit()}
              className="rounded-lg bg-brand px-3 py-1.5 text-sm font-semibold text-on-brand hover:bg-brand-strong aria-disabled:opacity-60"
            >
              {t("addStep.confirm")}
            </button>
          </form>
        ) : (
          <button
            ref={addStepButton}
            type="button"
            onClick={() => setAdding(true)}
            className="flex items-center justify-center gap-2 rounded-2xl border border-dashed border-line p-3 text-sm font-medium text-muted hover:border-brand/50 hover:text-ink"
          >
            <Plus className="h-4 w-4" aria-hidden />
            {t("addStep.open")}
          </button>
        )}
      </div>
    </div>
  );
}
