"use client";

import { useAutoAnimate } from "@formkit/auto-animate/react";
import { useWindowVirtualizer, type VirtualItem, type Virtualizer } from "@tanstack/react-virtual";
import { AlertTriangle, Check, ChevronDown, ChevronRight, FileText, Plus, Sparkles, Wand2 } from "lucide-react";
import { useRouter } from "next/navigation";
import { useTranslations } from "next-intl";
import { type CSSProperties, memo, type MouseEvent, type ReactNode, useLayoutEffect, useRef, useState } from "react";
import { TimelineRowMenu, type TimelineRowActions } from "@/components/timeline/TimelineRowMenu";
import { cn } from "@/components/ui/cn";
import { type PressProps, usePressEach } from "@/lib/requests/press";
import { Spinner } from "@/components/ui/Spinner";
import { isTaskCompleted } from "@/lib/tasks/completion";
import type { TaskQuickAction, TimelineSectionData, TimelineTask } from "@/lib/tasks/records";

type Overlay = { title: string; description?: string | null };
type Settle = unknown | Promise<unknown>;

export type TimelineSectionProps = {
  sections: TimelineSectionData[];
  loading?: boolean;
  showOptimizeButton?: boolean;
  emptyTitle?: string;
  emptyDescription?: string;
  interactionOverlay?: Overlay | null;
  interactionOverlayScope?: "all" | "tasks";
  renderSectionFooter?: (section: TimelineSectionData) => ReactNode;
  onOptimize?: () => void;
  onOpenTextMode?: () => void;
  // The add button's press (busy while a task is being created).
  addTask?: PressProps;
  onTaskClick?: (task: TimelineTask) => void;
  onTaskAiAssist?: (task: TimelineTask, action?: TaskQuickAction) => void;
  // The page scrolls the window and may hold a long day: a section with many rows draws only those near
  // the view.
  virtualizeInWindow?: boolean;
} & TimelineRowActions;

type RowCallbacks = Pick<
  TimelineSectionProps,
  "onTaskClick" | "onEdit" | "onToggleMustDoToday" | "onMarkInProgress" | "onComplete" | "onSnooze" | "onDelete" | "onTaskAiAssist"
> & { runAction: RunRowAction };

// Runs a row's action, unless that row's action is already under way.
type RunRowAction = (taskId: string, action: () => Settle) => Promise<void | undefined>;

// The rows' presses, held by the whole timeline: a long list draws only the rows near the view, and a row
// that scrolls out and back must still show its action under way and refuse a second one.
type RowBusy = { pendingOf: (taskId: string) => boolean; runAction: RunRowAction };

const ANIMATION = { duration: 500, easing: "cubic-bezier(0.16, 1, 0.3, 1)" };

const DOT_COLOURS: Record<string, string> = {
  in_progress: "bg-brand",
  ai_running: "bg-brand",
  scheduled: "bg-emerald-500",
  overdue: "bg-indigo-500",
  not_decomposed: "bg-amber-400",
};

// The chips of a row: a breakdown chip first when the task needs one, then the next step's actions.
export function timelineChips(task: TimelineTask, breakDownLabel: string): TaskQuickAction[] {
  const actions = (task.next_step?.ai_quick_actions ?? []).slice(0, 3);
  const needsBreakdown = task.status === "not_decomposed" || task.is_draft === true;
  const all = needsBreakdown ? [{ label: breakDownLabel, action: "decompose", params: {} }, ...actions] : actions;
  return all.filter((chip) => chip.label || chip.action).slice(0, 3);
}

function Badges({ task, muted }: { task: TimelineTask; muted?: boolean }) {
  const t = useTranslations("TimelineSection");
  const badge = "rounded-full px-2 py-0.5 text-[11px] font-medium";
  return (
    <>
      {task.must_do_today ? <span className={cn(badge, muted ? "bg-black/5 text-muted" : "bg-rose-100 text-rose-700")}>{t("mustDoBadge")}</span> : null}
      {task.journey_title ? <span className={cn(badge, "bg-sky-100 text-sky-800")}>{task.journey_title}</span> : null}
      {task.stage_title ? <span className={cn(badge, "bg-violet-100 text-violet-800")}>{task.stage_title}</span> : null}
      {task.task_type === "checkin" ? <span className={cn(badge, "bg-teal-100 text-teal-800")}>{t("checkinBadge")}</span> : null}
    </>
  );
}

function ChipBar({ chips, onChip }: { chips: TaskQuickAction[]; onChip: (chip: TaskQuickAction, event: MouseEvent) => void }) {
  if (!chips.length) return null;
  return (
    <div className="flex flex-wrap gap-1.5">
      {chips.map((chip, index) => (
        <button
          key={`${chip.action}-${index}`}
          type="button"
          onClick={(event) => onChip(chip, event)}
          className="inline-flex items-center gap-1 rounded-full border border-brand/30 bg-brand/10 px-2.5 py-1 text-xs font-medium text-brand-deep transition hover:bg-brand/20"
        >
          {chip.icon === "link" ? <span aria-hidden>🔗</span> : <Sparkles className="h-3 w-3" aria-hidden />}
          {chip.label || chip.action}
        </button>
      ))}
    </div>
  );
}

// In a list that draws only the rows near the view, a row is placed by its list and measured as it draws
// (plain values, so that a row whose place did not change is not drawn again).
type Placement = { index?: number; count?: number; top?: number; measure?: (element: HTMLElement | null) => void };

const TimelineRow = memo(function TimelineRow(props: RowCallbacks & Placement & { task: TimelineTask; pending: boolean }) {
  const { task, pending, onTaskClick, onTaskAiAssist, runAction } = props;
  const t = useTranslations("TimelineSection");
  const router = useRouter();
  const done = isTaskCompleted(task);
  const aiRunning = task.status === "ai_running" || task.ai_running === true;
  const overdue = task.status === "overdue";
  const chips = timelineChips(task, t("aiBreakDown"));
  const hasMenu = Boolean(props.onEdit || props.onToggleMustDoToday || props.onMarkInProgress || props.onComplete || props.onSnooze || props.onDelete);

  const run = (action: () => Settle) => runAction(task.id, action);
  const open = () => {
    if (onTaskClick) onTaskClick(task);
    else router.push(`/task/${encodeURIComponent(task.id)}`);
  };
  const chip = (action: TaskQuickAction, event: MouseEvent) => {
    event.stopPropagation();
    onTaskAiAssist?.(task, action);
  };
  const menu = hasMenu ? <TimelineRowMenu {...props} task={task} pending={pending} run={run} /> : null;
  const dot = done ? "bg-zinc-400" : (DOT_COLOURS[task.status] ?? "bg-zinc-400");
  // The title is the keyboard's way in; a click anywhere on the card opens the task as well.
  const title = (
    <button type="button" className="text-left">
      <p className={cn("text-[15px] font-semibold break-words text-ink", done && "text-muted line-through")}>{task.title}</p>
    </button>
  );

  let body: ReactNode;
  if (done) {
    body = (
      <div className="flex items-start gap-2">
        <Check className="mt-0.5 h-4 w-4 shrink-0 text-emerald-600" aria-hidden />
        <div className="grid min-w-0 gap-1">
          {title}
          <div className="flex flex-wrap gap-1">
            <Badges task={task} muted />
          </div>
        </div>
      </div>
    );
  } else if (aiRunning) {
    body = (
      <div className="grid gap-2">
        <div className="flex items-start justify-between gap-2">
          <div className="grid min-w-0 gap-1">
            {task.time_label ? <p className="text-xs font-medium text-muted">{task.time_label}</p> : null}
            {title}
            <div className="flex flex-wrap gap-1">
              <Badges task={task} />
              <span className="animate-pulse rounded-full bg-brand/15 px-2 py-0.5 text-[11px] font-semibold text-brand-deep">
                {task.ai_status_label || t("aiRunning")}
              </span>
            </div>
          </div>
          {menu}
        </div>
        <ChipBar chips={chips} onChip={chip} />
        {task.progress_percentage !== null && task.progress_percentage !== undefined ? (
          <div className="flex items-center gap-2">
            <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-black/10">
              <div className="h-full rounded-full bg-brand" style={{ width: `${Math.max(0, Math.min(100, task.progress_percentage))}%` }} />
            </div>
            <span className="text-xs text-muted tabular-nums">{task.progress_percentage}%</span>
          </div>
        ) : null}
      </div>
    );
  } else {
    // A timeline without task actions (the arranging preview) shows no AI chip either.
    const fallbackChip = !onTaskAiAssist ? null : overdue ? (
      <ChipBar chips={[{ label: t("reschedule"), action: "reschedule", params: {} }]} onChip={chip} />
    ) : (
      <button
        type="button"
        onClick={(event) => {
          event.stopPropagation();
          onTaskAiAssist?.(task);
        }}
        className="inline-flex items-center gap-1 rounded-full border border-brand/30 bg-brand/10 px-2.5 py-1 text-xs font-medium text-brand-deep transition hover:bg-brand/20"
      >
        <Wand2 className="h-3 w-3" aria-hidden />
        {t("aiAssist")}
      </button>
    );
    body = (
      <div className="flex flex-col gap-2 sm:flex-row sm:items-start sm:justify-between">
        <div className="grid min-w-0 gap-1">
          {task.time_label ? (
            <p className={cn("flex items-center gap-1 text-xs font-medium", overdue ? "text-indigo-600 dark:text-indigo-300" : "text-muted")}>
              {overdue ? <AlertTriangle className="h-3 w-3" aria-hidden /> : null}
              {task.time_label}
            </p>
          ) : null}
          {title}
          <div className="flex flex-wrap gap-1">
            <Badges task={task} />
          </div>
        </div>
        <div className="flex shrink-0 items-center gap-1.5">
          {chips.length ? <ChipBar chips={chips} onChip={chip} /> : fallbackChip}
          {menu}
        </div>
      </div>
    );
  }

  const { index, count, top, measure } = props;
  const placed: CSSProperties | undefined =
    top === undefined ? undefined : { position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${top}px)` };
  return (
    <li
      ref={measure}
      data-index={index}
      aria-posinset={index === undefined ? undefined : index + 1}
      aria-setsize={count}
      style={placed}
      className="relative flex gap-3 pl-1"
      data-testid="timeline-row"
      data-task-id={task.id}
    >
      <span className={cn("relative z-10 mt-5 h-3 w-3 shrink-0 rounded-full ring-4 ring-[var(--app-bg)]", dot)} aria-hidden />
      <div
        onClick={open}
        className={cn(
          "min-w-0 flex-1 cursor-pointer rounded-2xl border border-line bg-surface px-4 py-3 text-left hover:border-brand/40",
          done && "opacity-60",
          !done && task.must_do_today && "border-rose-200 bg-rose-50/70",
        )}
      >
        {body}
      </div>
    </li>
  );
});

// From this many rows on, a section in a window-scrolled page draws only the rows near the view; shorter
// lists keep every row and their animations.
export const VIRTUAL_ROWS_FROM = 40;
const ROW_GAP = 12;

// A row's height before it is drawn, from what it shows: the card's padding and border around the title
// line (an open row's buttons are a little taller than it), then the time and badge lines. A row drawn at
// another height moves every row after it and, above the view, the page itself, which cuts short the
// wheel's scroll under way; long titles that wrap are still measured as they draw.
const CARD_FRAME = 26;
const DONE_BODY = 26;
const OPEN_BODY = 28;
const TIME_LINE = 20;
const BADGE_LINE = 24;
export function estimateRowHeight(task: TimelineTask): number {
  const done = isTaskCompleted(task);
  const badges = Boolean(task.must_do_today || task.journey_title || task.stage_title || task.task_type === "checkin");
  let height = CARD_FRAME + (done ? DONE_BODY : OPEN_BODY);
  if (!done && task.time_label) height += TIME_LINE;
  if (badges || (!done && (task.status === "ai_running" || task.ai_running === true))) height += BADGE_LINE;
  return height;
}

function rowCallbacks(props: TimelineSectionProps, rows: RowBusy): RowCallbacks {
  return {
    runAction: rows.runAction,
    onTaskClick: props.onTaskClick,
    onEdit: props.onEdit,
    onToggleMustDoToday: props.onToggleMustDoToday,
    onMarkInProgress: props.onMarkInProgress,
    onComplete: props.onComplete,
    onSnooze: props.onSnooze,
    onDelete: props.onDelete,
    onTaskAiAssist: props.onTaskAiAssist,
  };
}

// A row above the view that draws at another height than guessed moves the page by the difference, to
// keep what is in view in place; while the user scrolls up, that move would cut short the wheel's own
// scroll, so it is left out then (the rows in view move by a few pixels at most).
function keepViewUnlessScrollingUp(item: VirtualItem, _delta: number, instance: Virtualizer<Window, Element>): boolean {
  return instance.scrollDirection !== "backward" && item.start < (instance.scrollOffset ?? 0) + instance.scrollAdjustments;
}

const LIST_CLASS = "relative before:absolute before:top-3 before:bottom-3 before:left-[10px] before:w-px before:bg-line";

// The rows of a long section: only those near the window's view are in the page, placed at their
// measured offsets; the list keeps the height of all of them.
function WindowRows({
  tasks,
  busy,
  running,
  callbacks,
}: {
  tasks: TimelineTask[];
  busy: boolean;
  running: (taskId: string) => boolean;
  callbacks: RowCallbacks;
}) {
  const list = useRef<HTMLOListElement>(null);
  // Where the list starts in the page. What is above it (the hero, notices) moves it and changes the
  // page's height with it, so the place is read when the list mounts and whenever the page's box resizes:
  // the observer answers after the engine's own layout, where reading costs nothing. Reading it after
  // every draw of the rows laid the page out a second time in each frame of a scroll.
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    const read = () => {
      const top = Math.round(element.getBoundingClientRect().top + window.scrollY);
      setMargin((current) => (Math.abs(top - current) > 1 ? top : current));
    };
    read();
    const observer = new ResizeObserver(read);
    observer.observe(document.body);
    return () => observer.disconnect();
  }, []);
  const virtualizer = useWindowVirtualizer({
    count: tasks.length,
    estimateSize: (index) => estimateRowHeight(tasks[index]),
    gap: ROW_GAP,
    overscan: 6,
    // Rows that come into range are drawn in a task of their own, after the frame that shows the scroll:
    // drawing them inside the scroll event held that frame back by the whole render (the overscan keeps
    // drawn rows ahead of the view meanwhile).
    useFlushSync: false,
    scrollMargin: margin,
    getItemKey: (index) => tasks[index].id,
  });
  useLayoutEffect(() => {
    // eslint-disable-next-line react-hooks/immutability -- the virtualiser takes this rule as a property of its instance, not as an option
    virtualizer.shouldAdjustScrollPositionOnItemSizeChange = keepViewUnlessScrollingUp;
  }, [virtualizer]);
  return (
    <ol
      ref={list}
      aria-busy={busy ? true : undefined}
      style={{ height: virtualizer.getTotalSize() }}
      className={cn(LIST_CLASS, busy && "pointer-events-none opacity-60 select-none")}
    >
      {virtualizer.getVirtualItems().map((item) => (
        <TimelineRow
          key={item.key}
          task={tasks[item.index]}
          index={item.index}
          count={tasks.length}
          top={item.start - virtualizer.options.scrollMargin}
          measure={virtualizer.measureElement}
          pending={running(tasks[item.index].id)}
          {...callbacks}
        />
      ))}
    </ol>
  );
}

function Section({ section, first, props, rows }: { section: TimelineSectionData; first: boolean; props: TimelineSectionProps; rows: RowBusy }) {
  const t = useTranslations("TimelineSection");
  const [collapsed, setCollapsed] = useState(section.is_collapsed);
  const [listRef] = useAutoAnimate<HTMLOListElement>(ANIMATION);
  const showOptimize = first && props.showOptimizeButton !== false;
  const tasksBusy = props.interactionOverlay && props.interactionOverlayScope === "tasks";
  const headerButton = "inline-flex items-center gap-1.5 rounded-xl px-2.5 py-1.5 text-sm font-medium text-muted transition hover:bg-black/5 hover:text-ink";
  return (
    <section className="grid gap-3" aria-label={section.title}>
      {section.is_collapsed ? (
        <button
          type="button"
          aria-expanded={!collapsed}
          onClick={() => setCollapsed((c) => !c)}
          className="flex items-center gap-2 self-start rounded-xl px-1 py-1 text-lg font-semibold text-ink"
        >
          <span>
            {section.title} ({section.task_count})
          </span>
          {collapsed ? <ChevronRight className="h-4 w-4" aria-hidden /> : <ChevronDown className="h-4 w-4" aria-hidden />}
        </button>
      ) : (
        <div className="flex flex-wrap items-center justify-between gap-2">
          <h2 className="px-1 text-lg font-semibold text-ink">{section.title}</h2>
          <div className="flex items-center gap-1">
            {first && props.onOpenTextMode ? (
              <button type="button" className={headerButton} onClick={props.onOpenTextMode} title={t("openListMode")} aria-label={t("openListMode")}>
                <FileText className="h-4 w-4" aria-hidden />
              </button>
            ) : null}
            {showOptimize && props.addTask ? (
              <button type="button" className={cn(headerButton, "aria-disabled:opacity-60")} title={t("addTask")} aria-label={t("addTask")} {...props.addTask}>
                <Plus className="h-4 w-4" aria-hidden />
              </button>
            ) : null}
            {showOptimize ? (
              <button type="button" className={cn(headerButton, "text-brand-deep")} onClick={props.onOptimize}>
                <Sparkles className="h-4 w-4" aria-hidden />
                {t("optimize")}
              </button>
            ) : null}
          </div>
        </div>
      )}
      {!collapsed ? (
        <div className="relative">
          {props.virtualizeInWindow && section.tasks.length >= VIRTUAL_ROWS_FROM ? (
            <WindowRows tasks={section.tasks} busy={Boolean(tasksBusy)} running={rows.pendingOf} callbacks={rowCallbacks(props, rows)} />
          ) : (
            <ol
              ref={listRef}
              aria-busy={tasksBusy ? true : undefined}
              className={cn(LIST_CLASS, "grid gap-3", tasksBusy && "pointer-events-none opacity-60 select-none")}
            >
              {section.tasks.map((task) => (
                <TimelineRow key={task.id} task={task} pending={rows.pendingOf(task.id)} {...rowCallbacks(props, rows)} />
              ))}
            </ol>
          )}
          {section.tasks.length === 0 ? <p className="px-1 py-2 text-sm text-muted">{t("noTasks")}</p> : null}
          {props.renderSectionFooter?.(section)}
        </div>
      ) : null}
    </section>
  );
}

export function TimelineSection(props: TimelineSectionProps) {
  const t = useTranslations("TimelineSection");
  const { sections, loading = false, interactionOverlay = null, interactionOverlayScope = "all" } = props;
  // A row's action is done when it settles, whether it succeeded or not: the page logs its own failures.
  const rowPress = usePressEach<[string, () => Settle], void>(
    (taskId) => taskId,
    async (_taskId: string, action: () => Settle) => {
      try {
        await action();
      } catch {
        // The row only leaves its busy state.
      }
    },
  );
  if (loading) {
    return (
      <div className="grid gap-3" aria-busy="true" data-testid="timeline-skeleton">
        <div className="h-6 w-32 animate-pulse rounded-lg bg-black/10" />
        {[0, 1, 2].map((i) => (
          <div key={i} className="h-16 animate-pulse rounded-2xl bg-black/5" />
        ))}
      </div>
    );
  }
  if (!sections.length) {
    return (
      <div className="rounded-2xl border border-dashed border-line p-8 text-center">
        <p className="font-semibold text-ink">{props.emptyTitle ?? t("emptyTitle")}</p>
        <p className="mt-1 text-sm text-muted">{props.emptyDescription ?? t("emptyDescription")}</p>
      </div>
    );
  }
  const coverAll = interactionOverlay && interactionOverlayScope === "all";
  return (
    <div className="relative">
      <div className={cn("grid gap-8", coverAll && "pointer-events-none select-none")} aria-busy={coverAll ? true : undefined}>
        {sections.map((section, index) => (
          <Section
            key={section.date || index}
            section={section}
            first={index === 0}
            props={props}
            rows={{ pendingOf: rowPress.pendingOf, runAction: rowPress.run }}
          />
        ))}
      </div>
      {coverAll ? (
        <div className="absolute inset-0 flex items-start justify-center bg-[var(--app-bg)]/40 pt-16 backdrop-blur-[1px]">
          <div className="flex items-center gap-3 rounded-2xl border border-line bg-surface-strong px-5 py-4 shadow-lg">
            <Spinner className="h-5 w-5 text-brand" />
            <div>
              <p className="text-sm font-semibold">{interactionOverlay.title}</p>
              {interactionOverlay.description ? <p className="text-xs text-muted">{interactionOverlay.description}</p> : null}
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}
