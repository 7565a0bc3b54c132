// The plain-text checklist: lines, sections, the node tree and the diagnostics that stop a save.
import type { DayBucket } from "@/lib/tasks/day-records";

export type TaskTextHeaderLabels = { today: string; tomorrow: string };
export type TaskTextSectionKey = DayBucket;
export type TaskTextLineKind = "blank" | "header" | "task" | "step" | "substep";
export type TaskTextNodeKind = "task" | "step" | "substep";

export type TaskTextLine = {
  lineNumber: number;
  text: string;
  title: string | null;
  kind: TaskTextLineKind;
  depth: 0 | 1 | 2;
  checked: boolean | null;
  nodeId: string | null;
  nodeKind: TaskTextNodeKind | null;
  sectionKey: TaskTextSectionKey | null;
  scheduledTime: string | null;
  isSynthetic: boolean;
};

export type TaskTextSection = {
  key: TaskTextSectionKey;
  label: string;
  taskCount: number;
  startLine: number;
  endLine: number;
};

export type TaskTextDocument = { text: string; lines: TaskTextLine[]; sections: TaskTextSection[] };

export type TaskTextNode = {
  key: string;
  id: string | null;
  kind: TaskTextNodeKind;
  title: string;
  checked: boolean;
  scheduledTime: string | null;
  sectionKey: TaskTextSectionKey;
  parentId: string | null;
  taskId: string | null;
  lineNumber: number;
  children: TaskTextNode[];
};

export type TaskTextTreeSection = { key: TaskTextSectionKey; label: string; nodes: TaskTextNode[] };
export type TaskTextTree = { sections: TaskTextTreeSection[] };

export type TaskTextDiagnosticCode = "invalid-checkbox" | "invalid-time" | "time-not-allowed" | "empty-title" | "orphan-step" | "outside-section";

export type TaskTextDiagnostic = {
  code: TaskTextDiagnosticCode;
  lineNumber: number;
  fromOffset: number;
  toOffset: number;
  severity: "error";
  message?: string;
};

// Catalog keys (namespace TodayPage) of the texts shown for each diagnostic.
export const TASK_TEXT_DIAGNOSTIC_MESSAGE_KEYS: Record<TaskTextDiagnosticCode, string> = {
  "invalid-checkbox": "textMode.validation.invalidCheckbox",
  "invalid-time": "textMode.validation.invalidTime",
  "time-not-allowed": "textMode.validation.timeNotAllowed",
  "empty-title": "textMode.validation.emptyTitle",
  "orphan-step": "textMode.validation.orphanStep",
  "outside-section": "textMode.validation.outsideSection",
};
