// CodeMirror pieces of the checklist editor: header protection, the structure and diagnostic decorations.
import { foldNodeProp, Language, LanguageSupport } from "@codemirror/language";
import { markdown } from "@codemirror/lang-markdown";
import { Annotation, type ChangeSet, type EditorState, RangeSetBuilder, StateEffect, StateField, type Text, type Transaction } from "@codemirror/state";
import { Decoration, type DecorationSet, EditorView, getDrawSelectionConfig, ViewPlugin, type ViewUpdate, WidgetType } from "@codemirror/view";
import { type Input, NodeProp, type NodeSet, NodeType, Parser, type PartialParse, Tree, type TreeBuffer, TreeFragment } from "@lezer/common";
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

// The drawn cursor blinks as the desktop's own text fields do: shown, then hidden, half a cycle each (the
// editor's configured blink rate), and shown again at once with every edit or caret move. The editor's
// own blink is a CSS animation, which the engine draws frame by frame, 60 frames a second, for as long as
// the caret blinks; here a timer changes the caret twice a cycle and nothing is drawn in between. After this long without an edit or a
// caret move the caret rests (shown, still) and no timer runs; it blinks again with the next one.
export const CARET_REST_MS = 10_000;
// The engine's own (hidden) caret keeps the blink it started with even once the window's settings have
// turned blinking off; a moment after resting, the editor gives the focus up and takes it straight back,
// which has the engine set its caret up again with the settings of that time.
const ENGINE_CARET_AFTER_MS = 500;

export function caretRest(restAfterMs = CARET_REST_MS) {
  const plugin = ViewPlugin.fromClass(
    class {
      resting = false;
      hidden = false;
      timer: ReturnType<typeof setTimeout> | null = null;
      blinkTimer: ReturnType<typeof setTimeout> | null = null;
      lastInput = 0;
      constructor(readonly view: EditorView) {
        if (view.hasFocus) this.wake();
      }
      update(update: ViewUpdate) {
        if (update.focusChanged && !update.view.hasFocus) this.stop();
        else if (update.docChanged || update.selectionSet || update.focusChanged) this.wake();
      }
      wake() {
        this.lastInput = Date.now();
        this.resting = false;
        // The rest timer is not moved on every key: when it comes due early it waits for the time left.
        this.timer ??= setTimeout(this.due, restAfterMs);
        this.show(true);
        if (this.blinkTimer) clearTimeout(this.blinkTimer);
        this.blinkTimer = this.halfCycle() > 0 ? setTimeout(this.blink, this.halfCycle()) : null;
      }
      halfCycle() {
        // Filled in with the editor's default when not configured; 0 means no blinking.
        return (getDrawSelectionConfig(this.view.state).cursorBlinkRate ?? 0) / 2;
      }
      blink = () => {
        this.blinkTimer = setTimeout(this.blink, this.halfCycle());
        this.show(this.hidden);
      };
      show(shown: boolean) {
        if (this.hidden === !shown) return;
        this.hidden = !shown;
        const layer = this.view.scrollDOM.querySelector<HTMLElement>(":scope > .cm-cursorLayer");
        if (layer) layer.style.visibility = shown ? "" : "hidden";
      }
      due = () => {
        this.timer = null;
        const left = this.lastInput + restAfterMs - Date.now();
        if (left > 0) {
          this.timer = setTimeout(this.due, left);
          return;
        }
        this.resting = true;
        this.stopBlinking();
        this.timer = setTimeout(this.refocus, ENGINE_CARET_AFTER_MS);
      };
      refocus = () => {
        this.timer = null;
        const content = this.view.contentDOM;
        if (!this.resting || document.activeElement !== content) return;
        // In one go, so that no key can land while the editor is without the focus.
        content.blur();
        content.focus({ preventScroll: true });
      };
      stopBlinking() {
        if (this.blinkTimer) clearTimeout(this.blinkTimer);
        this.blinkTimer = null;
        this.show(true);
      }
      stop() {
        if (this.timer) clearTimeout(this.timer);
        this.timer = null;
        this.resting = false;
        this.stopBlinking();
      }
      destroy() {
        this.stop();
      }
    },
  );
  return [plugin, EditorView.baseTheme({ ".cm-cursorLayer": { animation: "none !important" } })];
}

// Lines whose box is ticked: "[x]" or "[X]" after the indentation, then white space.
const DONE_LINE_START = /^[^\S\n]*\[[xX]\][^\S\n]/u;

function doneLinesIn(doc: Text, spans: readonly [number, number][]): number {
  let done = 0;
  for (const [first, last] of spans) for (let n = first; n <= last; n++) if (DONE_LINE_START.test(doc.line(n).text)) done++;
  return done;
}

// Line spans from changed position ranges, joined where they share or touch a line.
function lineSpans(doc: Text, ranges: readonly [number, number][]): [number, number][] {
  const spans: [number, number][] = [];
  for (const [from, to] of ranges) {
    const first = doc.lineAt(from).number;
    const last = doc.lineAt(to).number;
    const previous = spans[spans.length - 1];
    if (previous && first <= previous[1] + 1) previous[1] = Math.max(previous[1], last);
    else spans.push([first, last]);
  }
  return spans;
}

export function countDoneLines(doc: Text): number {
  return doneLinesIn(doc, [[1, doc.lines]]);
}

// The ticked-line count after a change, from the count before it: only the lines the change spans, before
// and after, are read.
export function doneLinesAfter(count: number, before: Text, changes: ChangeSet, after: Text): number {
  const old: [number, number][] = [];
  const now: [number, number][] = [];
  changes.iterChangedRanges((fromA, toA, fromB, toB) => {
    old.push([fromA, toA]);
    now.push([fromB, toB]);
  });
  return count - doneLinesIn(before, lineSpans(before, old)) + doneLinesIn(after, lineSpans(after, now));
}

// Markdown reads a run of lines without a blank between them as one paragraph, so a day of 2,000 box
// lines is a single block that the language parses again, whole, on every key. A box line ends the
// paragraph before it instead: each line is a block of its own, the parse after a key reuses every block
// the change did not touch, and the marks inside a line (emphasis, links, code) are the same.
const BOX_AT_START = /[^\S\n]*\[[ xX]?\]/y;
export const boxLineEndsParagraph = {
  parseBlock: [
    {
      name: "TaskTextBoxLine",
      endLeaf: (_context: unknown, line: { text: string; pos: number }) => {
        BOX_AT_START.lastIndex = line.pos;
        return BOX_AT_START.test(line.text);
      },
    },
  ],
};

// After a change, the Markdown parser takes again only what lies before the last blank line above it and
// parses the rest of the way down to the change anew: in a day without blank lines, a key on line 2,000
// parsed all 1,999 lines above it again. A change alters no block that ends before the block right above
// the block it falls in: a line can only join, end or underline the block just above it. So the tree of
// the previous parse is taken up to the start of that block, and only those two blocks are parsed again.
function reusableBeforeChange(fragment: TreeFragment): TreeFragment {
  if (!fragment.openEnd || !fragment.tree.type.isTop) return fragment;
  const at = fragment.to + fragment.offset;
  let reached = fragment.tree.topNode.childBefore(at);
  if (reached?.name === RUN) reached = reached.childBefore(at) ?? reached;
  const above = reached?.prevSibling ?? (reached?.parent?.name === RUN ? reached.parent.prevSibling?.lastChild : null);
  const end = above ? above.from - fragment.offset : fragment.from;
  return end > fragment.from ? new TreeFragment(fragment.from, end, fragment.tree, fragment.offset, fragment.openStart, false) : fragment;
}

// The parser also takes the blocks of its previous tree one by one (in bigger pieces only far from the start
// of the document), so a key in a day of 2,000 box lines, each a block of its own, rebuilt a list of 2,000
// blocks. Runs of top-level blocks are grouped under nodes of their own, which it takes whole. A run never
// holds a heading (a heading's section reaches over its following blocks, its siblings) and never ends with
// a block that the next line can continue, as the parser's own reuse never stops after one.
const RUN = "TaskTextRun";
const RUN_LENGTH = 32;
const CONTINUED_BLOCKS = new Set(["CodeBlock", "ListItem", "OrderedList", "BulletList"]);
const isHeading = (type: NodeType) => /^(?:ATX|Setext)Heading\d$/.test(type.name);

function groupedInRuns(tree: Tree, run: NodeType): Tree {
  const blocks: (Tree | TreeBuffer)[] = [];
  const at: number[] = [];
  const collect = (node: Tree, offset: number) =>
    node.children.forEach((child, i) => {
      if (child instanceof Tree && child.type.isAnonymous) collect(child, offset + node.positions[i]);
      else {
        blocks.push(child);
        at.push(offset + node.positions[i]);
      }
    });
  collect(tree, 0);
  // The parser takes a node again only when it was made in the same context: the top level's.
  const hash = blocks[0] instanceof Tree ? blocks[0].prop(NodeProp.contextHash) : undefined;
  if (hash === undefined) return tree;
  const same = [[NodeProp.contextHash, hash]] as [NodeProp<number>, number][];
  const children: (Tree | TreeBuffer)[] = [];
  const positions: number[] = [];
  let members: Tree[] = [];
  let from: number[] = [];
  const close = () => {
    const last = members[members.length - 1];
    if (members.length > 1 && !CONTINUED_BLOCKS.has(last.type.name)) {
      const start = from[0];
      children.push(
        new Tree(
          run,
          members,
          from.map((p) => p - start),
          from[from.length - 1] + last.length - start,
          same,
        ),
      );
      positions.push(start);
    } else {
      children.push(...members);
      positions.push(...from);
    }
    members = [];
    from = [];
  };
  blocks.forEach((block, i) => {
    if (!(block instanceof Tree) || block.type === run || isHeading(block.type) || !block.type.is("Block")) {
      close();
      children.push(block);
      positions.push(at[i]);
      return;
    }
    members.push(block);
    from.push(at[i]);
    if (members.length >= RUN_LENGTH && !CONTINUED_BLOCKS.has(block.type.name)) close();
  });
  close();
  return new Tree(tree.type, children, positions, tree.length, tree.propValues).balance({
    makeTree: (nodes, places, length) => new Tree(NodeType.none, nodes, places, length, same),
  });
}

class ReuseUpToChange extends Parser {
  readonly run: NodeType;
  constructor(readonly inner: Parser & { nodeSet: NodeSet }) {
    super();
    this.run = inner.nodeSet.types.find((type) => type.name === RUN)!;
  }
  createParse(input: Input, fragments: readonly TreeFragment[], ranges: readonly { from: number; to: number }[]): PartialParse {
    const parse = this.inner.startParse(input, fragments.map(reusableBeforeChange), ranges);
    return {
      advance: () => {
        const tree = parse.advance();
        return tree && groupedInRuns(tree, this.run);
      },
      get parsedPos() {
        return parse.parsedPos;
      },
      stopAt: (pos: number) => parse.stopAt(pos),
      get stoppedAt() {
        return parse.stoppedAt;
      },
    };
  }
}

// The runs are no sections: nothing folds them.
const runNodes = { defineNodes: [{ name: RUN, block: true }], props: [foldNodeProp.add({ [RUN]: () => null })] };

// The Markdown language with its default options, parsed line by line over box lines.
export function taskTextMarkdown() {
  const plain = markdown({ extensions: [boxLineEndsParagraph, runNodes] });
  return new LanguageSupport(
    new Language(plain.language.data, new ReuseUpToChange(plain.language.parser as Parser & { nodeSet: NodeSet }), [], plain.language.name),
    plain.support,
  );
}
