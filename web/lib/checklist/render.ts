// Writing a day snapshot of the service as checklist text; every line carries the id of what it shows.
import { escapeTaskTitle, resolveHeaderLabels } from "@/lib/checklist/parse";
import type { TaskTextDocument, TaskTextHeaderLabels, TaskTextLine, TaskTextSection, TaskTextSectionKey } from "@/lib/checklist/types";
import type { DaySectionsView } from "@/lib/tasks/day-records";
import { drain, type Slices } from "@/lib/slices/slices";

type RenderStep = { id: string; title?: string | null; is_completed?: boolean | null; substeps?: RenderStep[] | null };
type RenderTask = {
  id: string;
  title?: string | null;
  status?: string | null;
  completed_at?: string | null;
  scheduled_at?: string | null;
  steps?: RenderStep[] | null;
};
// The fields of a `DaySectionsView` that the text shows.
export type RenderableDaySections = Pick<DaySectionsView, "timezone"> &
  Partial<Pick<DaySectionsView, "server_snapshot_at">> & { today?: RenderTask[] | null; tomorrow?: RenderTask[] | null };

const formatters = new Map<string, Intl.DateTimeFormat | null>();

function timeFormatter(timeZone: string): Intl.DateTimeFormat | null {
  if (!formatters.has(timeZone)) {
    let formatter: Intl.DateTimeFormat | null = null;
    try {
      formatter = new Intl.DateTimeFormat("en-GB", { timeZone, hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
    } catch {
      formatter = null;
    }
    formatters.set(timeZone, formatter);
  }
  return formatters.get(timeZone) ?? null;
}

// "HH:MM" of an instant in the snapshot's time zone; nothing for a missing or unreadable instant or zone.
export function formatTaskTime(scheduledAt: string | null | undefined, timeZone: string): string | null {
  if (!scheduledAt) return null;
  const instant = new Date(scheduledAt);
  if (Number.isNaN(instant.getTime())) return null;
  const formatter = timeFormatter(timeZone);
  if (!formatter) return null;
  const parts = formatter.formatToParts(instant);
  const hour = parts.find((p) => p.type === "hour")?.value;
  const minute = parts.find((p) => p.type === "minute")?.value;
  return hour && minute ? `${hour.padStart(2, "0")}:${minute.padStart(2, "0")}` : null;
}

// A stored title as one line of text: line breaks would split it into further lines, so they become
// spaces; surrounding white space is what reading the line drops anyway.
const titleOnOneLine = (title: string | null | undefined) => (title ?? "").replace(/[\r\n\u2028\u2029]+/g, " ").trim();

const isTaskDone = (task: RenderTask) => Boolean(task.completed_at) || task.status === "completed";
const box = (done: boolean) => (done ? "[x]" : "[]");

export function renderDaySectionsText(snapshot: RenderableDaySections, labels?: Partial<TaskTextHeaderLabels> | null): TaskTextDocument {
  return drain(renderDaySections(snapshot, labels));
}

// The same, a step per task, to be run in slices (a long day takes longer than a frame).
export function* renderDaySections(snapshot: RenderableDaySections, labels?: Partial<TaskTextHeaderLabels> | null): Slices<TaskTextDocument> {
  const headerLabels = resolveHeaderLabels(labels);
  const lines: TaskTextLine[] = [];
  const sections: TaskTextSection[] = [];
  const push = (line: Omit<TaskTextLine, "lineNumber">) => lines.push({ lineNumber: lines.length + 1, ...line });
  const nodeLine = (
    text: string,
    title: string,
    depth: 0 | 1 | 2,
    id: string,
    checked: boolean,
    sectionKey: TaskTextSectionKey,
    scheduledTime: string | null,
  ) => {
    const kind = depth === 0 ? "task" : depth === 1 ? "step" : "substep";
    push({ text, title, kind, depth, checked, nodeId: id, nodeKind: kind, sectionKey, scheduledTime, isSynthetic: false });
  };

  for (const [index, key] of (["today", "tomorrow"] as const).entries()) {
    if (index > 0)
      push({
        text: "",
        title: null,
        kind: "blank",
        depth: 0,
        checked: null,
        nodeId: null,
        nodeKind: null,
        sectionKey: sections[index - 1].key,
        scheduledTime: null,
        isSynthetic: false,
      });
    const label = headerLabels[key];
    const section: TaskTextSection = { key, label, taskCount: 0, startLine: lines.length + 1, endLine: lines.length + 1 };
    sections.push(section);
    push({
      text: label,
      title: null,
      kind: "header",
      depth: 0,
      checked: null,
      nodeId: null,
      nodeKind: null,
      sectionKey: key,
      scheduledTime: null,
      isSynthetic: true,
    });
    for (const task of snapshot[key] ?? []) {
      section.taskCount++;
      const title = titleOnOneLine(task.title);
      const time = formatTaskTime(task.scheduled_at, snapshot.timezone);
      const done = isTaskDone(task);
      nodeLine(`${box(done)} ${escapeTaskTitle(title)}${time ? ` @${time}` : ""}`, title, 0, task.id, done, key, time);
      for (const step of task.steps ?? []) {
        const stepTitle = titleOnOneLine(step.title);
        nodeLine(`  ${box(Boolean(step.is_completed))} ${escapeTaskTitle(stepTitle)}`, stepTitle, 1, step.id, Boolean(step.is_completed), key, null);
        for (const sub of step.substeps ?? []) {
          const subTitle = titleOnOneLine(sub.title);
          nodeLine(`    ${box(Boolean(sub.is_completed))} ${escapeTaskTitle(subTitle)}`, subTitle, 2, sub.id, Boolean(sub.is_completed), key, null);
        }
      }
      yield;
    }
    section.endLine = lines.length;
  }

  return { text: lines.map((l) => l.text).join("\n"), lines, sections };
}
