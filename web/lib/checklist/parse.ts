// Reading the plain-text checklist: lines, sections, the node tree and the line diagnostics.
import type {
  TaskTextDiagnostic,
  TaskTextDiagnosticCode,
  TaskTextDocument,
  TaskTextHeaderLabels,
  TaskTextLine,
  TaskTextNode,
  TaskTextSection,
  TaskTextSectionKey,
  TaskTextTree,
  TaskTextTreeSection,
} from "@/lib/checklist/types";
import { drain, type Slices } from "@/lib/slices/slices";

export const DEFAULT_HEADER_LABELS: TaskTextHeaderLabels = { today: "今天", tomorrow: "明天" };
export const ENGLISH_HEADER_LABELS: TaskTextHeaderLabels = { today: "Today", tomorrow: "Tomorrow" };

export function resolveHeaderLabels(labels?: Partial<TaskTextHeaderLabels> | null): TaskTextHeaderLabels {
  return {
    today: labels?.today || DEFAULT_HEADER_LABELS.today,
    tomorrow: labels?.tomorrow || DEFAULT_HEADER_LABELS.tomorrow,
  };
}

const WHITE_SPACE = /\s/;
// The same class that String.prototype.trim and "\s" use (Unicode white space and line terminators).
export const isWhiteSpace = (ch: string | undefined): boolean =>
  ch !== undefined && (ch === " " || ch === "\t" || (ch > "~" || ch < " " ? WHITE_SPACE.test(ch) : false));

const isAsciiDigit = (ch: string | undefined) => ch !== undefined && ch >= "0" && ch <= "9";

export const normalizeLineEnds = (text: string): string => text.replace(/\r\n?/g, "\n");

export const normalizeTaskTitle = (title: string): string => title.trim().replace(/\s+/g, " ").toLowerCase();

function leadingWhiteSpace(text: string): number {
  let i = 0;
  while (i < text.length && isWhiteSpace(text[i])) i++;
  return i;
}

function trimmedEnd(text: string): number {
  let end = text.length;
  while (end > 0 && isWhiteSpace(text[end - 1])) end--;
  return end;
}

// Length of a valid box ("[]", "[ ]", "[x]", "[X]") at `at`, or 0.
function boxLength(text: string, at: number): number {
  if (text[at] !== "[") return 0;
  if (text[at + 1] === "]") return 2;
  const inner = text[at + 1];
  if ((inner === " " || inner === "x" || inner === "X") && text[at + 2] === "]") return 3;
  return 0;
}

// The format has no escape of its own, so a title whose last word would read as a time (or draws a time
// error) is written with a backslash before its "@"; reading drops one backslash from a last word that
// starts with backslashes and "@". Titles therefore come back exactly as they were written out.
const ESCAPED_LAST_WORD = /^\\+@/;
const TIME_LIKE_CHAR = /[0-9０-９:：]/;

function lastWordStart(title: string): number {
  let i = title.length;
  while (i > 0 && !isWhiteSpace(title[i - 1])) i--;
  return i;
}

export function escapeTaskTitle(title: string): string {
  const start = lastWordStart(title);
  const word = title.slice(start);
  const readAsTime = word.startsWith("@") && TIME_LIKE_CHAR.test(word.slice(1));
  return ESCAPED_LAST_WORD.test(word) || readAsTime ? `${title.slice(0, start)}\\${word}` : title;
}

function unescapeTaskTitle(title: string): string {
  const start = lastWordStart(title);
  return ESCAPED_LAST_WORD.test(title.slice(start)) ? title.slice(0, start) + title.slice(start + 1) : title;
}

type ReadLine = { depth: 0 | 1 | 2; checked: boolean | null; title: string; time: string | null };

// Indentation, an optional box that takes the white space after it, the title, and a trailing time that
// needs white space of its own and a title before it.
function readNodeLine(text: string): ReadLine {
  const indent = leadingWhiteSpace(text);
  let pos = indent;
  let checked: boolean | null = null;
  const box = boxLength(text, pos);
  if (box && isWhiteSpace(text[pos + box])) {
    checked = box === 3 && text[pos + 1] !== " ";
    pos += box;
    while (pos < text.length && isWhiteSpace(text[pos])) pos++;
  }
  const rest = text.slice(pos, Math.max(pos, trimmedEnd(text)));
  let title = rest;
  let time: string | null = null;
  const n = rest.length;
  if (
    n >= 7 &&
    rest[n - 6] === "@" &&
    isAsciiDigit(rest[n - 5]) &&
    isAsciiDigit(rest[n - 4]) &&
    rest[n - 3] === ":" &&
    isAsciiDigit(rest[n - 2]) &&
    isAsciiDigit(rest[n - 1]) &&
    isWhiteSpace(rest[n - 7])
  ) {
    let j = n - 7;
    while (j >= 0 && isWhiteSpace(rest[j])) j--;
    if (j >= 0) {
      time = rest.slice(n - 5);
      title = rest.slice(0, j + 1);
    }
  }
  const depth = Math.min(2, Math.floor(indent / 2)) as 0 | 1 | 2;
  return { depth, checked, title: unescapeTaskTitle(title.trim()), time };
}

const NODE_KINDS = ["task", "step", "substep"] as const;

// What a line reads as depends on its text alone, and while the user types all lines but one come back
// unchanged: their readings are kept, so a parse after a keystroke reads one line instead of thousands.
type LineReading = { trimmed: string; node: ReadLine | null };
const MAX_KEPT_READINGS = 50_000;
let keptReadings = new Map<string, LineReading>();

function readLine(raw: string): LineReading {
  let reading = keptReadings.get(raw);
  if (!reading) {
    if (keptReadings.size >= MAX_KEPT_READINGS) keptReadings = new Map();
    reading = { trimmed: raw.trim(), node: null };
    keptReadings.set(raw, reading);
  }
  return reading;
}

// Lines read, trees built or checked between two cuts of the sliced forms below.
const LINES_A_CUT = 128;

export function parseTaskText(input: string, labels?: Partial<TaskTextHeaderLabels> | null): TaskTextDocument {
  return drain(parseTaskTextInSlices(input, labels));
}

// The same, cut every LINES_A_CUT lines, to be run in slices (a long day takes longer than a frame).
export function* parseTaskTextInSlices(input: string, labels?: Partial<TaskTextHeaderLabels> | null): Slices<TaskTextDocument> {
  const { today, tomorrow } = resolveHeaderLabels(labels);
  const text = normalizeLineEnds(input);
  const rawLines = text.split("\n");
  const lines: TaskTextLine[] = [];
  const sections: TaskTextSection[] = [];
  let section: TaskTextSection | null = null;

  // Each line is one object literal of one shape: spreading a shared base into every line object is
  // many times slower in V8 and dominated the cost of a save on long lists.
  const line = (
    lineNumber: number,
    raw: string,
    title: string | null,
    kind: TaskTextLine["kind"],
    depth: 0 | 1 | 2,
    checked: boolean | null,
    nodeKind: TaskTextLine["nodeKind"],
    sectionKey: TaskTextSectionKey | null,
    scheduledTime: string | null,
    isSynthetic: boolean,
  ): TaskTextLine => ({ lineNumber, text: raw, nodeId: null, isSynthetic, title, kind, depth, checked, nodeKind, sectionKey, scheduledTime });

  for (let index = 0; index < rawLines.length; index++) {
    if (index % LINES_A_CUT === LINES_A_CUT - 1) yield;
    const raw = rawLines[index];
    const lineNumber = index + 1;
    const reading = readLine(raw);
    const trimmed = reading.trimmed;
    if (!trimmed) {
      const depth = Math.min(2, Math.floor(raw.length / 2)) as 0 | 1 | 2;
      lines.push(line(lineNumber, raw, null, "blank", depth, null, null, section?.key ?? null, null, false));
      continue;
    }
    if (trimmed === today || trimmed === tomorrow) {
      const key: TaskTextSectionKey = trimmed === today ? "today" : "tomorrow";
      if (section) section.endLine = lineNumber - 1;
      section = { key, label: trimmed, taskCount: 0, startLine: lineNumber, endLine: lineNumber };
      sections.push(section);
      lines.push(line(lineNumber, raw, null, "header", 0, null, null, key, null, true));
      continue;
    }
    const read = (reading.node ??= readNodeLine(raw));
    const kind = NODE_KINDS[read.depth];
    if (kind === "task" && section) section.taskCount++;
    lines.push(line(lineNumber, raw, read.title, kind, read.depth, read.checked, kind, section?.key ?? null, kind === "task" ? read.time : null, false));
  }
  if (section) (section as TaskTextSection).endLine = rawLines.length;
  return { text, lines, sections };
}

export function buildTaskTextTree(document: TaskTextDocument): TaskTextTree {
  return drain(buildTree(document, false));
}

export function buildTaskTextTreeInSlices(document: TaskTextDocument): Slices<TaskTextTree> {
  return buildTree(document, false);
}

// The diff reads and annotates every node; building its nodes with the two match fields from the start
// keeps them all of one shape instead of adding members to ten thousand objects afterwards.
export function buildMatchableTaskTextTree(document: TaskTextDocument): TaskTextTree {
  return drain(buildTree(document, true));
}

export function buildMatchableTaskTextTreeInSlices(document: TaskTextDocument): Slices<TaskTextTree> {
  return buildTree(document, true);
}

function* buildTree(document: TaskTextDocument, matchable: boolean): Slices<TaskTextTree> {
  const sections: TaskTextTreeSection[] = [];
  const byKey = new Map<TaskTextSectionKey, TaskTextTreeSection>();
  let current: TaskTextTreeSection | null = null;
  // The nodes still open for children, with their depths, as two stacks.
  const openNodes: TaskTextNode[] = [];
  const openDepths: number[] = [];

  for (const line of document.lines) {
    if (line.lineNumber % LINES_A_CUT === 0) yield;
    if (line.kind === "header") {
      const key = line.sectionKey as TaskTextSectionKey;
      current = byKey.get(key) ?? null;
      if (!current) {
        current = { key, label: line.text.trim(), nodes: [] };
        byKey.set(key, current);
        sections.push(current);
      }
      openNodes.length = 0;
      openDepths.length = 0;
      continue;
    }
    if (line.kind === "blank" || !current || !line.nodeKind) continue;
    while (openDepths.length && openDepths[openDepths.length - 1] >= line.depth) {
      openDepths.pop();
      openNodes.pop();
    }
    const parent = openNodes.length ? openNodes[openNodes.length - 1] : null;
    const key = line.nodeId ?? `line-${line.lineNumber}`;
    const kind = line.nodeKind;
    const title = line.title ?? "";
    const checked = line.checked ?? false;
    const scheduledTime = kind === "task" ? line.scheduledTime : null;
    const parentId = parent ? (parent.id ?? parent.key) : null;
    const taskId = kind === "task" ? key : parent ? (parent.kind === "task" ? (parent.id ?? parent.key) : parent.taskId) : null;
    const node: TaskTextNode = matchable
      ? ({
          key,
          id: line.nodeId,
          kind,
          title,
          checked,
          scheduledTime,
          sectionKey: current.key,
          parentId,
          taskId,
          lineNumber: line.lineNumber,
          children: [],
          matchedBaseId: null,
          resolvedRef: line.nodeId,
        } as TaskTextNode)
      : { key, id: line.nodeId, kind, title, checked, scheduledTime, sectionKey: current.key, parentId, taskId, lineNumber: line.lineNumber, children: [] };
    if (parent) parent.children.push(node);
    else current.nodes.push(node);
    openNodes.push(node);
    openDepths.push(line.depth);
  }
  return { sections };
}

const VALID_TIME = /^(?:[01][0-9]|2[0-3]):[0-5][0-9]$/;
const toAsciiTime = (text: string) => text.replace(/[０-９]/g, (d) => String.fromCharCode(d.charCodeAt(0) - 0xff10 + 0x30)).replace(/：/g, ":");

function diagnostic(code: TaskTextDiagnosticCode, lineNumber: number, from: number, to: number): TaskTextDiagnostic {
  return { code, lineNumber, fromOffset: from, toOffset: Math.max(to, from + 1), severity: "error" };
}

function boxDiagnostic(line: TaskTextLine): TaskTextDiagnostic | null {
  const indent = leadingWhiteSpace(line.text);
  if (line.text[indent] !== "[") return null;
  const rest = line.text.slice(indent);
  const box = boxLength(rest, 0);
  if (box) {
    if (rest.length <= box || isWhiteSpace(rest[box])) return null;
    return diagnostic("invalid-checkbox", line.lineNumber, indent, indent + Math.min(box + 1, rest.length));
  }
  const close = rest.indexOf("]");
  const length = close >= 0 ? close + 1 : Math.max(1, Math.min(4, rest.length));
  return diagnostic("invalid-checkbox", line.lineNumber, indent, indent + length);
}

function timeDiagnostic(line: TaskTextLine): TaskTextDiagnostic | null {
  const end = trimmedEnd(line.text);
  let start = end;
  while (start > 0 && !isWhiteSpace(line.text[start - 1])) start--;
  if (start === 0 || line.text[start] !== "@" || end - start < 2) return null;
  const after = line.text.slice(start + 1, end);
  if (!TIME_LIKE_CHAR.test(after)) return null;
  let code: TaskTextDiagnosticCode | null;
  if (line.kind === "task") code = VALID_TIME.test(after) ? null : "invalid-time";
  else code = VALID_TIME.test(toAsciiTime(after)) ? "time-not-allowed" : "invalid-time";
  return code ? diagnostic(code, line.lineNumber, start, end) : null;
}

function lineSpanDiagnostic(code: TaskTextDiagnosticCode, line: TaskTextLine | undefined, lineNumber: number): TaskTextDiagnostic {
  const text = line?.text ?? "";
  return diagnostic(code, lineNumber, leadingWhiteSpace(text), trimmedEnd(text));
}

const compareDiagnostics = (a: TaskTextDiagnostic, b: TaskTextDiagnostic) =>
  a.lineNumber - b.lineNumber || a.fromOffset - b.fromOffset || (a.code < b.code ? -1 : a.code > b.code ? 1 : 0);

export function validateTaskText(document: TaskTextDocument, tree?: TaskTextTree): TaskTextDiagnostic[] {
  return drain(validateTaskTextInSlices(document, tree));
}

export function* validateTaskTextInSlices(document: TaskTextDocument, tree?: TaskTextTree): Slices<TaskTextDiagnostic[]> {
  const found = new Map<string, TaskTextDiagnostic>();
  const add = (d: TaskTextDiagnostic | null) => {
    if (!d) return;
    const key = `${d.lineNumber}|${d.code}|${d.fromOffset}|${d.toOffset}`;
    if (!found.has(key)) found.set(key, d);
  };
  for (const line of document.lines) {
    if (line.lineNumber % LINES_A_CUT === 0) yield;
    if (!line.nodeKind) continue;
    add(boxDiagnostic(line));
    add(timeDiagnostic(line));
    // A line above the first header belongs to no day: it would be dropped without a word.
    if (line.sectionKey === null) add(lineSpanDiagnostic("outside-section", line, line.lineNumber));
  }
  const lineAt = (n: number) => document.lines[n - 1];
  const visit = (node: TaskTextNode) => {
    if (!node.title.trim()) add(lineSpanDiagnostic("empty-title", lineAt(node.lineNumber), node.lineNumber));
    if (node.kind !== "task" && node.taskId === null && node.parentId === null) {
      add(lineSpanDiagnostic("orphan-step", lineAt(node.lineNumber), node.lineNumber));
    }
    node.children.forEach(visit);
  };
  const checked = tree ?? (yield* buildTree(document, false));
  for (const section of checked.sections) {
    for (let i = 0; i < section.nodes.length; i++) {
      if (i % LINES_A_CUT === LINES_A_CUT - 1) yield;
      visit(section.nodes[i]);
    }
  }
  return [...found.values()].sort(compareDiagnostics);
}
