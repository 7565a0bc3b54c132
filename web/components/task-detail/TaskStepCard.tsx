"use client";

import { useSortable } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { Check, ChevronDown, GripVertical, Link2, Trash2 } from "lucide-react";
import { useTranslations } from "next-intl";
import { type KeyboardEvent, useState } from "react";
import { WrappingLine } from "@/components/task-detail/WrappingLine";
import { cn } from "@/components/ui/cn";
import { stepsShownAtDensity } from "@/lib/tasks/depth";
import { type PressProps, usePress } from "@/lib/requests/press";
import type { TaskQuickAction, TaskStep } from "@/lib/tasks/records";

type Props = {
  step: TaskStep;
  density: number;
  isMva: boolean;
  expanded: boolean;
  onToggleExpanded: () => void;
  onToggleComplete: (stepId: string, done: boolean) => Promise<unknown>;
  onDelete: () => Promise<unknown>;
  onQuickAction: (action: TaskQuickAction) => void;
  onEditStep?: (patch: { title?: string; description?: string | null }) => void;
};

function EditableLine({
  value,
  placeholder,
  className,
  onCommit,
}: {
  value: string;
  placeholder: string;
  className: string;
  onCommit: (text: string) => void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  const finish = () => {
    if (draft !== null) onCommit(draft.trim());
    setDraft(null);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Escape") {
      setDraft(null);
      event.currentTarget.blur();
    }
  };
  return (
    <WrappingLine
      value={draft ?? value}
      placeholder={placeholder}
      aria-label={placeholder}
      onFocus={() => setDraft(value)}
      onValueChange={setDraft}
      onBlur={finish}
      onKeyDown={onKeyDown}
      className={cn("focus-mark w-full min-w-0 rounded-md bg-transparent placeholder:text-muted/70", className)}
    />
  );
}

export function TaskStepCard({ step, density, isMva, expanded, onToggleExpanded, onToggleComplete, onDelete, onQuickAction, onEditStep }: Props) {
  // A tick and a delete each act once per press; the next press reads the step as the reply left it.
  const toggle = usePress(async (id: string, done: boolean) => {
    await onToggleComplete(id, done);
  });
  const remove = usePress(async () => {
    await onDelete();
  });
  const t = useTranslations("TaskDecompose.step");
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id: step.id });
  const substeps = stepsShownAtDensity(step.substeps ?? [], density);
  const quickActions = !step.is_completed ? (step.ai_quick_actions ?? []) : [];

  return (
    <li
      ref={setNodeRef}
      style={{ transform: CSS.Transform.toString(transform), transition }}
      data-step-id={step.id}
      className={cn(
        "relative rounded-2xl border bg-surface-strong p-3 sm:p-4",
        isMva && !step.is_completed ? "border-brand/60 bg-brand/5" : "border-line",
        step.is_completed && "opacity-70",
        isDragging && "z-10 opacity-50 shadow-xl",
      )}
    >
      <div className="flex items-start gap-2">
        <button
          type="button"
          ref={setActivatorNodeRef}
          {...listeners}
          {...attributes}
          aria-label={t("dragHandle")}
          className="focus-mark mt-1 shrink-0 cursor-grab touch-none rounded p-0.5 text-muted hover:text-ink active:cursor-grabbing"
        >
          <GripVertical className="h-4 w-4" aria-hidden />
        </button>
        <CompletionBox checked={step.is_completed} size="step" press={toggle.press(step.id, !step.is_completed)} />
        <div className="min-w-0 flex-1">
          <div className="flex items-start gap-2">
            <EditableLine
              value={step.title}
              placeholder={t("titlePlaceholder")}
              className={cn("text-[15px] font-medium text-ink", step.is_completed && "text-muted line-through")}
              onCommit={(text) => {
                if (text && text !== step.title) onEditStep?.({ title: text });
              }}
            />
            {isMva && !step.is_completed ? (
              <span className="mt-0.5 shrink-0 rounded-full bg-brand px-2 py-0.5 text-[11px] font-bold text-on-brand">MVA</span>
            ) : null}
          </div>
          <EditableLine
            value={step.description ?? ""}
            placeholder={t("notePlaceholder")}
            className="mt-0.5 text-sm text-muted"
            onCommit={(text) => {
              // An emptied note is cleared rather than left as it was.
              if (text !== (step.description ?? "")) onEditStep?.({ description: text || null });
            }}
          />
          {quickActions.length ? (
            <div className="mt-2 flex flex-wrap gap-1.5">
              {quickActions.map((action, index) => (
                <button
                  key={`${action.action}-${index}`}
                  type="button"
                  onClick={() => onQuickAction(action)}
                  className="inline-flex items-center gap-1 rounded-full border border-brand/40 bg-brand/10 px-2.5 py-1 text-xs font-medium text-brand-deep hover:bg-brand/20"
                >
                  {action.icon === "link" ? <Link2 className="h-3 w-3" aria-hidden /> : null}
                  {action.label}
                </button>
              ))}
            </div>
          ) : null}
        </div>
        {substeps.length ? (
          <button
            type="button"
            onClick={onToggleExpanded}
            aria-expanded={expanded}
            aria-label={expanded ? t("collapse") : t("expand")}
            className="shrink-0 rounded-lg p-1 text-muted hover:bg-black/5 hover:text-ink"
          >
            <ChevronDown className={cn("h-4 w-4 transition", expanded && "rotate-180")} aria-hidden />
          </button>
        ) : null}
        <button type="button" {...remove.press()} aria-label={t("delete")} className="shrink-0 rounded-lg p-1 text-muted hover:bg-black/5 hover:text-danger">
          <Trash2 className="h-4 w-4" aria-hidden />
        </button>
      </div>
      {expanded && substeps.length ? (
        <ul className="mt-2 grid gap-1.5 pl-14">
          {substeps.map((sub) => (
            <li key={sub.id} className="flex items-center gap-2 text-sm">
              <CompletionBox checked={sub.is_completed} size="substep" press={toggle.press(sub.id, !sub.is_completed)} />
              <span className={cn("min-w-0 text-ink [overflow-wrap:anywhere]", sub.is_completed && "text-muted line-through")}>{sub.title}</span>
            </li>
          ))}
        </ul>
      ) : null}
    </li>
  );
}

// The tick box of a step or of one of its sub-steps; the two differ only in size.
function CompletionBox({ checked, size, press }: { checked: boolean; size: "step" | "substep"; press: PressProps }) {
  const t = useTranslations("TaskDecompose.step");
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={checked}
      aria-label={checked ? t("markIncomplete") : t("markComplete")}
      {...press}
      className={cn(
        "flex shrink-0 items-center justify-center border-2",
        size === "step" ? "mt-0.5 h-5 w-5 rounded-md transition" : "h-4 w-4 rounded",
        checked ? "border-emerald-500 bg-emerald-500 text-white" : "border-line hover:border-brand",
      )}
    >
      {checked ? <Check className={size === "step" ? "h-3.5 w-3.5" : "h-3 w-3"} aria-hidden /> : null}
    </button>
  );
}
