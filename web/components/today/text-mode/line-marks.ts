// Line marks: the header widgets, the structure classes of each line and the diagnostic marks, drawn
// for the visible lines only.
import { RangeSetBuilder, StateEffect, StateField, type Text } from "@codemirror/state";
import { Decoration, type DecorationSet, type EditorView, ViewPlugin, type ViewUpdate, WidgetType } from "@codemirror/view";
import { parseTaskText } from "@/lib/checklist/parse";
import type { TaskTextDiagnostic, TaskTextHeaderLabels } from "@/lib/checklist/types";

export type DecorationInputs = { labels: TaskTextHeaderLabels; diagnostics: TaskTextDiagnostic[] };
export const setDecorationInputs = StateEffect.define<DecorationInputs>();

export const decorationInputs = StateField.define<DecorationInputs>({
  create: () => ({ labels: { today: "今天", tomorrow: "明天" }, diagnostics: [] }),
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(setDecorationInputs)) return effect.value;
    return value;
  },
});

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
  return taskTextDecorationsIn(view.state.doc, labels, diagnostics, view.visibleRanges);
}

// The structure and diagnostic marks of the lines that `ranges` (sorted, as the editor's visible ranges
// are) fall on: only what is drawn is classified, so a key in a long checklist costs its few screens.
export function taskTextDecorationsIn(
  doc: Text,
  labels: TaskTextHeaderLabels,
  diagnostics: readonly TaskTextDiagnostic[],
  ranges: readonly { from: number; to: number }[],
): DecorationSet {
  const byLine = new Map<number, TaskTextDiagnostic[]>();
  for (const diagnostic of diagnostics) {
    if (diagnostic.lineNumber < 1 || diagnostic.lineNumber > doc.lines) continue;
    const list = byLine.get(diagnostic.lineNumber);
    if (list) list.push(diagnostic);
    else byLine.set(diagnostic.lineNumber, [diagnostic]);
  }
  const builder = new RangeSetBuilder<Decoration>();
  let lastLine = 0;
  for (const { from, to } of ranges) {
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
