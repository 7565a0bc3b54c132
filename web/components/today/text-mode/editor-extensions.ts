// CodeMirror pieces of the checklist editor: header protection, the structure and diagnostic decorations.
import { Annotation, type EditorState, RangeSetBuilder, StateEffect, StateField, type Text, type Transaction } from "@codemirror/state";
import { Decoration, type DecorationSet, type EditorView, ViewPlugin, type ViewUpdate, WidgetType } from "@codemirror/view";
import { commonSubsequencePairs } from "@/lib/checklist/common-subsequence";
import { parseTaskText } from "@/lib/checklist/parse";
import type { TaskTextDiagnostic, TaskTextHeaderLabels } from "@/lib/checklist/types";

// Marks a transaction that replaces the document from outside (the draft given by the page).
export const externalChange = Annotation.define<boolean>();

export type TextChange = { from: number; to: number; insert: string };

// Changed stretches up to this many characters are compared character by character; longer ones are
// replaced whole.
const FINE_DIFF_LIMIT = 4000;

// The changes that turn `current` into `next` (positions in `current`), as small as they can be found, so
// that a caret and a selection mapped through them stay where the user left them. The white space the
// user just typed before a caret at the end of its line is theirs and is kept: the service's copy of
// the text drops trailing spaces and blank lines, and the next key belongs after them.
export function changesBetween(current: string, next: string, caret: number | null = null): TextChange[] {
  const shortest = Math.min(current.length, next.length);
  let prefix = 0;
  while (prefix < shortest && current.charCodeAt(prefix) === next.charCodeAt(prefix)) prefix++;
  let suffix = 0;
  while (suffix < shortest - prefix && current.charCodeAt(current.length - 1 - suffix) === next.charCodeAt(next.length - 1 - suffix)) suffix++;
  const oldEnd = current.length - suffix;
  const newEnd = next.length - suffix;
  if (prefix === oldEnd && prefix === newEnd) return [];
  let changes: TextChange[] = [];
  if (oldEnd - prefix + (newEnd - prefix) <= FINE_DIFF_LIMIT) {
    const pairs = commonSubsequencePairs(current.slice(prefix, oldEnd).split(""), next.slice(prefix, newEnd).split(""));
    let oldAt = prefix;
    let newAt = prefix;
    for (const [o, n] of [...pairs, [oldEnd - prefix, newEnd - prefix] as [number, number]]) {
      if (prefix + o > oldAt || prefix + n > newAt) changes.push({ from: oldAt, to: prefix + o, insert: next.slice(newAt, prefix + n) });
      oldAt = prefix + o + 1;
      newAt = prefix + n + 1;
    }
  } else changes = [{ from: prefix, to: oldEnd, insert: next.slice(prefix, newEnd) }];
  if (caret === null) return changes;

  const lineStart = current.lastIndexOf("\n", caret - 1) + 1;
  const lineEndAt = current.indexOf("\n", caret);
  const lineEnd = lineEndAt < 0 ? current.length : lineEndAt;
  let typed = caret;
  while (typed > lineStart && (current[typed - 1] === " " || current[typed - 1] === "\t")) typed--;
  if (typed === caret || current.slice(caret, lineEnd).trim()) return changes;
  // Keep [typed, caret): a change over it is cut into what lies before and after it.
  return changes.flatMap((change) => {
    if (change.to <= typed || change.from >= caret) return [change];
    const parts: TextChange[] = [];
    if (change.from < typed || change.insert) parts.push({ from: change.from, to: Math.max(change.from, Math.min(change.to, typed)), insert: change.insert });
    if (change.to > caret) parts.push({ from: caret, to: change.to, insert: "" });
    return parts;
  });
}

export type DecorationInputs = { labels: TaskTextHeaderLabels; diagnostics: TaskTextDiagnostic[] };
export const setDecorationInputs = StateEffect.define<DecorationInputs>();

export const decorationInputs = StateField.define<DecorationInputs>({
  create: () => ({ labels: { today: "今天", tomorrow: "明天" }, diagnostics: [] }),
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(setDecorationInputs)) return effect.value;
    return value;
  },
});

export type HeaderRange = { from: number; to: number; key: "today" | "tomorrow" };

// The header lines among the lines that positions `from` to `to` of a document fall on: lines whose
// trimmed text is one of the two labels.
export function headersBetween(doc: Text, from: number, to: number, labels: TaskTextHeaderLabels): HeaderRange[] {
  const out: HeaderRange[] = [];
  for (let number = doc.lineAt(from).number, last = doc.lineAt(to).number; number <= last; number++) {
    const line = doc.line(number);
    const trimmed = line.text.trim();
    if (trimmed && (trimmed === labels.today || trimmed === labels.tomorrow)) {
      out.push({ from: line.from, to: line.to, key: trimmed === labels.today ? "today" : "tomorrow" });
    }
  }
  return out;
}

// Whether one change of a transaction touches a header line: types into it, removes any of its
// characters, or joins it with another line's text. Enter at a header's end may pass; so may removing the
// line break on either side of a header when what is joined to it is empty (Delete on a blank line above
// it), since the header then stays a line of its own.
export function changeTouchesHeader(doc: Text, from: number, to: number, inserted: string, header: HeaderRange): boolean {
  if (from === to) {
    if (from < header.from || from > header.to) return false;
    return !(from === header.to && (inserted.startsWith("\n") || inserted.startsWith("\r")));
  }
  if (to < header.from || from > header.to) return false;
  if (from < header.to && to > header.from) return true;
  if (to === header.from) {
    const before = doc.sliceString(doc.lineAt(from).from, from) + inserted;
    return before.length > 0 && !before.endsWith("\n");
  }
  const after = inserted + doc.sliceString(to, doc.lineAt(to).to);
  return after.length > 0 && !after.startsWith("\n");
}

// Only the lines a change spans can hold a header it touches, so a keystroke looks at its own line
// rather than at the whole document.
export function headerProtectionFilter(getLabels: (state: EditorState) => TaskTextHeaderLabels) {
  return (tr: Transaction): Transaction | readonly [] => {
    if (!tr.docChanged || tr.annotation(externalChange)) return tr;
    const doc = tr.startState.doc;
    const labels = getLabels(tr.startState);
    let touched = false;
    tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
      if (touched) return;
      const headers = headersBetween(doc, fromA, toA, labels);
      if (!headers.length) return;
      const text = inserted.toString();
      touched = headers.some((header) => changeTouchesHeader(doc, fromA, toA, text, header));
    });
    return touched ? [] : tr;
  };
}

class HeaderWidget extends WidgetType {
  constructor(readonly label: string) {
    super();
  }
  eq(other: HeaderWidget) {
    return other.label === this.label;
  }
  toDOM() {
    const span = document.createElement("span");
    span.className = "cm-taskTextHeaderWidget";
    span.textContent = `# ${this.label}`;
    return span;
  }
  ignoreEvent() {
    return false;
  }
}

const lineDeco = new Map<string, Decoration>();
const lineClass = (cls: string, attributes?: Record<string, string>) => {
  if (attributes) return Decoration.line({ class: cls, attributes });
  let deco = lineDeco.get(cls);
  if (!deco) {
    deco = Decoration.line({ class: cls });
    lineDeco.set(cls, deco);
  }
  return deco;
};

function buildDecorations(view: EditorView): DecorationSet {
  const { labels, diagnostics } = view.state.field(decorationInputs);
  const doc = view.state.doc;
  const byLine = new Map<number, TaskTextDiagnostic[]>();
  for (const diagnostic of diagnostics) {
    if (diagnostic.lineNumber < 1 || diagnostic.lineNumber > doc.lines) continue;
    const list = byLine.get(diagnostic.lineNumber);
    if (list) list.push(diagnostic);
    else byLine.set(diagnostic.lineNumber, [diagnostic]);
  }
  const builder = new RangeSetBuilder<Decoration>();
  let lastLine = 0;
  for (const { from, to } of view.visibleRanges) {
    let line = doc.lineAt(from);
    for (;;) {
      if (line.number > lastLine) {
        lastLine = line.number;
        // Each line is classified on its own: kind and depth do not depend on the lines around it.
        const parsed = parseTaskText(line.text, labels).lines[0];
        const found = byLine.get(line.number);
        if (parsed.kind === "header") {
          builder.add(line.from, line.from, lineClass("cm-taskTextHeader"));
          const key = line.text.trim() === labels.today ? labels.today : labels.tomorrow;
          if (line.to > line.from) builder.add(line.from, line.to, Decoration.replace({ widget: new HeaderWidget(key) }));
        } else {
          const classes = parsed.kind === "blank" ? [] : ["cm-taskTextLine", `cm-taskTextLine-${parsed.kind}`, `cm-taskTextDepth-${Math.min(parsed.depth, 2)}`];
          if (found) classes.push("cm-taskTextDiagnosticLine");
          if (classes.length) {
            const title = found ? found.map((d) => d.message ?? d.code).join("\n") : undefined;
            builder.add(line.from, line.from, lineClass(classes.join(" "), title ? { title } : undefined));
          }
          if (found) {
            const marks = found
              .map((d) => {
                const start = line.from + Math.max(0, Math.min(d.fromOffset, line.length));
                const end = Math.min(line.to, Math.max(start + 1, line.from + d.toOffset));
                return { start, end, message: d.message ?? d.code };
              })
              .filter((m) => m.end > m.start)
              .sort((a, b) => a.start - b.start || a.end - b.end);
            for (const mark of marks) {
              builder.add(
                mark.start,
                mark.end,
                Decoration.mark({ class: "cm-taskTextDiagnosticRange", attributes: { title: mark.message, "aria-label": mark.message } }),
              );
            }
          }
        }
      }
      if (line.to >= to || line.number >= doc.lines) break;
      line = doc.line(line.number + 1);
    }
  }
  return builder.finish();
}

export const taskTextDecorations = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = buildDecorations(view);
    }
    update(update: ViewUpdate) {
      const asked = update.transactions.some((tr) => tr.effects.some((e) => e.is(setDecorationInputs)));
      if (update.docChanged || update.viewportChanged || asked) this.decorations = buildDecorations(update.view);
    }
  },
  { decorations: (plugin) => plugin.decorations },
);
