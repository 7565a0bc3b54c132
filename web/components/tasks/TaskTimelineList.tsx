"use client";

import { CheckCircle2, ChevronDown, Clock3, Pencil, Play, Sparkles, Star, Trash2 } from "lucide-react";
import { useTranslations } from "next-intl";
import { type ReactNode, useState } from "react";
import { cn } from "@/components/ui/cn";
import type { TaskQuickAction, TimelineSectionData, TimelineTask } from "@/lib/tasks/records";

export type TimelineTaskActions = {
  onTaskClick: (task: TimelineTask) => void;
  onEdit: (task: TimelineTask) => void;
  onToggleMustDo: (task: TimelineTask, value: boolean) => void;
  onMarkInProgress: (task: TimelineTask) => void;
  onComplete: (task: TimelineTask) => void;
  onSnooze: (task: TimelineTask, minutes: number) => void;
  onDelete: (task: TimelineTask) => void;
  onAiAssist: (task: TimelineTask, quickAction?: TaskQuickAction) => void;
};

type Props = {
  sections: TimelineSectionData[];
  loading: boolean;
  emptyTitle: string;
  emptyDescription: string;
  actions: TimelineTaskActions;
  sectionFooter?: (section: TimelineSectionData) => ReactNode;
};

const SNOOZE_MINUTES = 60;

const STATUS_STYLES: Record<string, string> = {
  completed: "bg-emerald-500/12 text-emerald-700",
  overdue: "bg-red-500/12 text-red-700",
  in_progress: "bg-brand/15 text-brand-deep",
  not_decomposed: "bg-violet-500/12 text-violet-700",
  scheduled: "bg-sky-500/12 text-sky-700",
  ai_running: "bg-brand/15 text-brand-deep",
};

function Row({ task, actions }: { task: TimelineTask; actions: TimelineTaskActions }) {
  const t = useTranslations("TasksPage");
  const iconButton = "rounded-lg p-1.5 text-muted transition hover:bg-black/5 hover:text-ink";
  const quick = task.next_step?.ai_quick_actions?.[0];
  return (
    <li className="group flex items-start gap-3 rounded-2xl border border-line bg-surface-strong p-3 sm:p-4" data-task-id={task.id}>
      <button
        type="button"
        aria-label={t("actions.complete")}
        disabled={task.is_completed}
        onClick={() => actions.onComplete(task)}
        className={cn("mt-0.5 shrink-0 rounded-full", task.is_completed ? "text-emerald-600" : "text-muted hover:text-brand")}
      >
        <CheckCircle2 className="h-5 w-5" aria-hidden />
      </button>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2 text-xs text-muted">
          <span className={cn("rounded-full px-2 py-0.5 font-medium", STATUS_STYLES[task.status] ?? "bg-black/5")}>{t(`displayStatus.${task.status}`)}</span>
          <span>{task.time_label}</span>
          {task.ai_status_label ? <span className="text-brand-deep">{task.ai_status_label}</span> : null}
        </div>
        <button
          type="button"
          onClick={() => actions.onTaskClick(task)}
          className={cn("mt-1 block w-full text-left text-[15px] font-semibold text-ink hover:text-brand-deep", task.is_completed && "text-muted line-through")}
        >
          {task.title}
        </button>
        {task.focus_step_title && !task.is_completed ? <p className="mt-0.5 truncate text-sm text-muted">{task.focus_step_title}</p> : null}
        {task.progress_percentage !== null ? (
          <div className="mt-2 flex items-center gap-2 text-xs text-muted">
            <span className="h-1.5 flex-1 overflow-hidden rounded-full bg-black/5">
              <span className="block h-full rounded-full bg-brand" style={{ width: `${task.progress_percentage}%` }} />
            </span>
            <span>
              {task.completed_steps}/{task.total_steps}
            </span>
          </div>
        ) : null}
      </div>
      <div className="flex shrink-0 flex-wrap justify-end gap-0.5 sm:flex-nowrap">
        <button
          type="button"
          aria-label={t("actions.mustDoToday")}
          aria-pressed={task.must_do_today}
          onClick={() => actions.onToggleMustDo(task, !task.must_do_today)}
          className={cn(iconButton, task.must_do_today && "text-brand")}
        >
          <Star className="h-4 w-4" aria-hidden fill={task.must_do_today ? "currentColor" : "none"} />
        </button>
        <button type="button" aria-label={t("actions.aiAssist")} onClick={() => actions.onAiAssist(task, quick ?? undefined)} className={iconButton}>
          <Sparkles className="h-4 w-4" aria-hidden />
        </button>
        {!task.is_completed && task.status !== "in_progress" ? (
          <button type="button" aria-label={t("actions.markInProgress")} onClick={() => actions.onMarkInProgress(task)} className={iconButton}>
            <Play className="h-4 w-4" aria-hidden />
          </button>
        ) : null}
        {!task.is_completed ? (
          <button type="button" aria-label={t("actions.snooze")} onClick={() => actions.onSnooze(task, SNOOZE_MINUTES)} className={iconButton}>
            <Clock3 className="h-4 w-4" aria-hidden />
          </button>
        ) : null}
        <button type="button" aria-label={t("actions.edit")} onClick={() => actions.onEdit(task)} className={iconButton}>
          <Pencil className="h-4 w-4" aria-hidden />
        </button>
        <button type="button" aria-label={t("actions.delete")} onClick={() => actions.onDelete(task)} className={cn(iconButton, "hover:text-danger")}>
          <Trash2 className="h-4 w-4" aria-hidden />
        </button>
      </div>
    </li>
  );
}

function Section({ section, actions, footer }: { section: TimelineSectionData; actions: TimelineTaskActions; footer?: ReactNode }) {
  const [collapsed, setCollapsed] = useState(section.is_collapsed);
  return (
    <section className="grid gap-3" aria-label={section.title}>
      <button type="button" onClick={() => setCollapsed((c) => !c)} aria-expanded={!collapsed} className="flex items-center gap-2 text-left">
        <ChevronDown className={cn("h-4 w-4 text-muted transition", collapsed && "-rotate-90")} aria-hidden />
        <h2 className="text-base font-semibold text-ink">{section.title}</h2>
        <span className="rounded-full bg-black/5 px-2 text-xs text-muted">{section.task_count}</span>
      </button>
      {collapsed ? null : (
        <>
          <ul className="grid gap-2">
            {section.tasks.map((task) => (
              <Row key={task.id} task={task} actions={actions} />
            ))}
          </ul>
          {footer}
        </>
      )}
    </section>
  );
}

// The task list's timeline: sections of timeline entries with their actions.
export function TaskTimelineList({ sections, loading, emptyTitle, emptyDescription, actions, sectionFooter }: Props) {
  if (loading) {
    return (
      <div className="grid gap-3" aria-busy="true">
        <div className="h-5 w-40 animate-pulse rounded bg-black/5" />
        {[0, 1, 2].map((i) => (
          <div key={i} className="h-20 animate-pulse rounded-2xl bg-black/5" />
        ))}
      </div>
    );
  }
  if (!sections.length) {
    return (
      <div className="rounded-3xl border border-dashed border-line p-10 text-center">
        <p className="text-base font-semibold text-ink">{emptyTitle}</p>
        <p className="mt-1 text-sm text-muted">{emptyDescription}</p>
      </div>
    );
  }
  return (
    <div className="grid gap-8">
      {sections.map((section, index) => (
        <Section key={`${section.date}-${section.key}-${index}`} section={section} actions={actions} footer={sectionFooter?.(section)} />
      ))}
    </div>
  );
}
