import { markdown } from "@codemirror/lang-markdown";
import { ensureSyntaxTree, foldable } from "@codemirror/language";
import { EditorSelection, EditorState, Text, type TransactionSpec } from "@codemirror/state";
import type { DecorationSet } from "@codemirror/view";
import { MarkdownParser } from "@lezer/markdown";
import { describe, expect, it, vi } from "vitest";
import {
  boxLineEndsParagraph,
  changesBetween,
  countDoneLines,
  doneLinesAfter,
  externalChange,
  headerProtectionFilter,
  taskTextDecorationsIn,
  taskTextMarkdown,
} from "@/components/today/text-mode/editor-extensions";
import type { TaskTextDiagnostic } from "@/lib/checklist/types";
import { count, pick, seededRandom } from "@/lib/checklist/test-random";

const labels = { today: "Today", tomorrow: "Tomorrow" };
const doc = ["Today", "[ ] Buy milk", "  [ ] Find the list", "", "Tomorrow", "[ ] Call Sam"].join("\n");
const at = (text: string) => doc.indexOf(text);
const endOf = (text: string) => doc.indexOf(text) + text.length;

function apply(spec: TransactionSpec): string {
  const state = EditorState.create({ doc, extensions: EditorState.transactionFilter.of(headerProtectionFilter(() => labels)) });
  return state.update(spec).state.doc.toString();
}

describe("header protection", () => {
  it.each([
    ["typing inside a task line", { changes: { from: endOf("Buy milk"), insert: "!" } }, true],
    ["Enter at the end of a header", { changes: { from: endOf("Today"), insert: "\n" } }, true],
    ["deleting a step line between two task lines", { changes: { from: endOf("Buy milk"), to: endOf("Find the list") } }, true],
    ["deleting the last task line from the end of the header above it", { changes: { from: endOf("Tomorrow"), to: endOf("Call Sam") } }, true],
    ["typing inside a header", { changes: { from: at("Tomorrow") + 3, insert: "x" } }, false],
    ["typing at the start of a header", { changes: { from: at("Tomorrow"), insert: "x" } }, false],
    ["Delete on the blank line above a header (Backspace at its start)", { changes: { from: at("Tomorrow") - 1, to: at("Tomorrow") } }, true],
    ["removing the blank line above a header and the line break before it", { changes: { from: endOf("Find the list"), to: at("Tomorrow") - 1 } }, true],
    ["joining a task line onto a header", { changes: { from: endOf("Find the list"), to: at("Tomorrow") } }, false],
    ["Delete at the end of a header with a task line below", { changes: { from: endOf("Tomorrow"), to: endOf("Tomorrow") + 1 } }, false],
    ["Enter at the start of a header", { changes: { from: at("Tomorrow"), insert: "\n" } }, false],
    ["deleting a range that spans a header", { changes: { from: at("Find"), to: at("Call") } }, false],
    ["selecting everything and typing", { changes: { from: 0, to: doc.length, insert: "x" } }, false],
    [
      "two changes, the second one touching a header",
      {
        changes: [
          { from: endOf("Buy milk"), insert: "!" },
          { from: at("Today") + 1, insert: "x" },
        ],
      },
      false,
    ],
    ["a text given from outside", { changes: { from: 0, to: doc.length, insert: "Today" }, annotations: externalChange.of(true) }, true],
  ] as [string, TransactionSpec, boolean][])("%s", (_name, spec, passes) => {
    const after = apply(spec);
    if (passes) expect(after).not.toBe(doc);
    else expect(after).toBe(doc);
  });

  it("lets a selection change through untouched", () => {
    const state = EditorState.create({ doc, extensions: EditorState.transactionFilter.of(headerProtectionFilter(() => labels)) });
    const next = state.update({ selection: EditorSelection.cursor(at("Tomorrow")) }).state;
    expect(next.selection.main.head).toBe(at("Tomorrow"));
  });
});

// The service's tidied copy arriving while the caret sits where the user stopped typing: "|" marks the
// caret before and after.
describe("a text from outside applied as small changes", () => {
  it.each([
    ["a box added to the line being typed", "Today\nWater plants|\n\nTomorrow", "Today\n[] Water plants\n\nTomorrow", "Today\n[] Water plants|\n\nTomorrow"],
    [
      "a space typed before the pause is kept",
      "Today\nWater plants |\n\nTomorrow",
      "Today\n[] Water plants\n\nTomorrow",
      "Today\n[] Water plants |\n\nTomorrow",
    ],
    ["Chinese text with a space", "今天\n浇花 |\n\n明天", "今天\n[] 浇花\n\n明天", "今天\n[] 浇花 |\n\n明天"],
    ["a new empty line after Enter", "Today\n[] a\n|\n\nTomorrow", "Today\n[] a\n\nTomorrow", "Today\n[] a\n|\nTomorrow"],
    ["an indented empty line after Enter", "Today\n[] a\n  |\n\nTomorrow", "Today\n[] a\n\nTomorrow", "Today\n[] a\n  |\nTomorrow"],
    ["a change on another line", "Today\n[] a\n[] b|\n\nTomorrow\nc", "Today\n[] a\n[] b\n\nTomorrow\n[] c", "Today\n[] a\n[] b|\n\nTomorrow\n[] c"],
    ["a caret in the middle of a line", "Today\nbuy| milk\n\nTomorrow", "Today\n[] buy milk\n\nTomorrow", "Today\n[] buy| milk\n\nTomorrow"],
    [
      "spaces before the caret inside a line are the service's to tidy",
      "Today\n[] a  |b\n\nTomorrow",
      "Today\n[] a b\n\nTomorrow",
      "Today\n[] a |b\n\nTomorrow",
    ],
  ])("%s", (_name, before, next, expected) => {
    const caret = before.indexOf("|");
    const current = before.replace("|", "");
    const state = EditorState.create({ doc: current, selection: EditorSelection.cursor(caret) });
    const after = state.update({ changes: changesBetween(current, next, caret), annotations: externalChange.of(true) }).state;
    const head = after.selection.main.head;
    const text = after.doc.toString();
    expect(text.slice(0, head) + "|" + text.slice(head)).toBe(expected);
  });

  it("gives the text exactly, whatever the caret, on generated pairs", () => {
    const random = seededRandom(5);
    const alphabet = ["a", "b", " ", "\n", "[", "]"];
    for (let round = 0; round < 500; round++) {
      const current = Array.from({ length: count(random, 30) }, () => pick(random, alphabet)).join("");
      const next = Array.from({ length: count(random, 30) }, () => pick(random, alphabet)).join("");
      const caret = count(random, current.length);
      const state = EditorState.create({ doc: current });
      const text = state.update({ changes: changesBetween(current, next) }).state.doc.toString();
      expect(text).toBe(next);
      // With a caret, only the white space before it may be left in.
      const kept = state.update({ changes: changesBetween(current, next, caret) }).state.doc.toString();
      expect(kept.replace(/[ \t]+/g, "")).toBe(next.replace(/[ \t]+/g, ""));
    }
  });
});

// Each mark as text: where it is, its classes, title and widget.
function marks(set: DecorationSet, from = 0, to = Number.MAX_SAFE_INTEGER): string[] {
  const out: string[] = [];
  set.between(from, to, (start, end, deco) => {
    const spec = deco.spec as { class?: string; attributes?: Record<string, string>; widget?: { label?: string } };
    out.push(`${start}-${end} ${spec.class ?? ""} ${spec.attributes?.title ?? ""} ${spec.widget?.label ?? ""}`);
  });
  return out;
}

describe("visible-range decorations", () => {
  const documents: [string, string[], TaskTextDiagnostic[]][] = [
    ["a day with steps and substeps", ["Today", "[ ] Buy milk", "  [x] Find the list", "    [ ] Check the fridge", "", "Tomorrow", "[ ] Call Sam"], []],
    ["lines above the first header", ["[ ] Stray", "  [ ] Orphan", "Today", "[x] Done @09:30"], []],
    [
      "diagnostics on visible and hidden lines",
      ["Today", "[y] Bad box", "[ ] Fine", "  [ ]", "[ ] Late @25:00", "Tomorrow", "[ ] Two  spaces"],
      [
        { code: "invalid-checkbox", lineNumber: 2, fromOffset: 0, toOffset: 4, severity: "error", message: "Box" },
        { code: "empty-title", lineNumber: 4, fromOffset: 2, toOffset: 5, severity: "error", message: "Empty" },
        { code: "invalid-time", lineNumber: 5, fromOffset: 9, toOffset: 15, severity: "error", message: "Time" },
      ],
    ],
    ["a long day", ["Today", ...Array.from({ length: 300 }, (_, i) => (i % 4 ? `  [ ] Step ${i}` : `[${i % 3 ? " " : "x"}] Task ${i}`)), "", "Tomorrow"], []],
  ];

  it.each(documents)("gives the marks of the whole document within each view: %s", (_name, lines, diagnostics) => {
    const doc = Text.of(lines);
    const whole = taskTextDecorationsIn(doc, labels, diagnostics, [{ from: 0, to: doc.length }]);
    const random = seededRandom(lines.length);
    for (let round = 0; round < 20; round++) {
      // One or two views, as the editor has around a selection far from the viewport.
      const cuts = [count(random, doc.length), count(random, doc.length), count(random, doc.length), count(random, doc.length)].sort((a, b) => a - b);
      const views =
        round % 2
          ? [{ from: cuts[0], to: cuts[1] }]
          : [
              { from: cuts[0], to: cuts[1] },
              { from: Math.max(cuts[2], cuts[1] + 1), to: Math.max(cuts[3], cuts[1] + 1) },
            ];
      const ranges = views.filter((v) => v.from <= v.to && v.to <= doc.length);
      const part = taskTextDecorationsIn(doc, labels, diagnostics, ranges);
      const expected = ranges.flatMap(({ from, to }) => marks(whole, doc.lineAt(from).from, doc.lineAt(to).to));
      expect(marks(part)).toEqual([...new Set(expected)]);
    }
  });
});

describe("ticked-line count", () => {
  it("follows every edit from the lines it changes, as a count of the whole text would", () => {
    const random = seededRandom(7);
    const pieces = ["[x] ", "[ ] ", "[X] ", "  ", "\n", "a", "x", "]", "[", " "];
    let state = EditorState.create({ doc: ["Today", "[x] One", "  [ ] Two", "[X] Three", "", "Tomorrow", "[x] Four"].join("\n") });
    let done = countDoneLines(state.doc);
    for (let step = 0; step < 400; step++) {
      const length = state.doc.length;
      const from = count(random, length);
      const to = Math.min(length, from + count(random, 6));
      const edits = [{ from, to, insert: Array.from({ length: count(random, 3) }, () => pick(random, pieces)).join("") }];
      // Now and then a second edit on the same or a later line, as several cursors make.
      if (step % 3 === 0 && to + 1 < length) edits.push({ from: to + 1, to: to + 1, insert: pick(random, pieces) });
      const tr = state.update({ changes: edits });
      done = doneLinesAfter(done, state.doc, tr.changes, tr.state.doc);
      state = tr.state;
      expect(done).toBe(countDoneLines(state.doc));
    }
  });
});

describe("the Markdown language over box lines", () => {
  // Every node the highlighter can style, as "name from-to"; paragraphs carry no style.
  function marks(state: EditorState): string[] {
    const found: string[] = [];
    ensureSyntaxTree(state, state.doc.length, 60_000)!.iterate({
      enter: (node) => {
        if (!["Document", "Paragraph", "TaskTextRun"].includes(node.name)) found.push(`${node.name} ${node.from}-${node.to}`);
      },
    });
    return found;
  }
  const paragraphs = (state: EditorState) => {
    let n = 0;
    ensureSyntaxTree(state, state.doc.length, 60_000)!.iterate({ enter: (node) => void (node.name === "Paragraph" && n++) });
    return n;
  };

  it.each([
    ["a day of box lines", ["Today", "[] Buy *milk*", "[x] Call **Sam**", "  [ ] Find `the` list", "", "Tomorrow", "[X] Read [the page](https://example.com)"]],
    ["lines without boxes between box lines", ["Today", "Buy milk", "[] A _task_", "more words *here*", "[x] done"]],
    ["a step indented four spaces under a task", ["Today", "[] Task", "    [] Substep *one*", "[] Next"]],
    ["headings, lists, quotes and rules", ["# Heading", "[] Task", "- item *a*", "- [ ] item b", "> quoted [] text", "", "---", "[x] after"]],
    ["a box that is no box", ["Today", "[y] not a box", "[]no space", "[x]"]],
    ["a plain line underlined as a heading", ["Title", "---", "[] Task"]],
  ])("gives the same marks as plain Markdown: %s", (_name, lines) => {
    const text = lines.join("\n");
    const ours = EditorState.create({ doc: text, extensions: taskTextMarkdown() });
    const plain = EditorState.create({ doc: text, extensions: markdown() });
    expect(marks(ours)).toEqual(marks(plain));
  });

  it("makes every box line a block of its own, and a key in a long day parses to the same tree as a fresh parse", () => {
    const day = ["Today", ...Array.from({ length: 300 }, (_, i) => `${i % 5 ? "[]" : "[x]"} Task *${i}* of the day`), "", "Tomorrow"].join("\n");
    let state = EditorState.create({ doc: day, extensions: taskTextMarkdown() });
    expect(paragraphs(state)).toBe(302);
    ensureSyntaxTree(state, state.doc.length, 60_000);
    const at = state.doc.line(150).to;
    for (const insert of ["a", "\n[] new *line*", "*"]) state = state.update({ changes: { from: at, insert } }).state;
    const fresh = EditorState.create({ doc: state.doc, extensions: taskTextMarkdown() });
    expect(marks(state)).toEqual(marks(fresh));
    expect(paragraphs(state)).toBe(paragraphs(fresh));
  });

  // The whole tree, every node named with its place; the runs of blocks that the parser takes again whole
  // depend on the edits before, not on the text.
  const tree = (state: EditorState) => {
    const nodes: string[] = [];
    ensureSyntaxTree(state, state.doc.length, 60_000)!.iterate({
      enter: (node) => void (node.name !== "TaskTextRun" && nodes.push(`${node.name} ${node.from}-${node.to}`)),
    });
    return nodes;
  };

  it("parses to the same tree as a fresh parse after edits that join, end, underline or open the blocks around them", () => {
    const kinds = [
      "[] Task *one*",
      "[x] Done **two**",
      "  [ ] Step `three`",
      "Plain words",
      "- list item",
      "  continued item",
      "> quoted",
      "# Heading",
      "",
      "    code line",
      "```",
      "Title",
      "---",
      "<div>",
      "[] a [link](x)",
    ];
    const snippets = ["a", "*", "\n", "\n\n", "---", "\n---", "  ", "    ", "- ", "> ", "# ", "```", "[] ", "[x] ", "<div>", "\n[] new"];
    const random = seededRandom(45);
    for (let round = 0; round < 12; round++) {
      // Long stretches of box lines, as a day has, so that the parser's runs of blocks form and break.
      const lines: string[] = [];
      while (lines.length < 120) {
        if (random() < 0.1) lines.push(...Array.from({ length: 30 + count(random, 50) }, () => pick(random, kinds.slice(0, 3))));
        else lines.push(pick(random, kinds));
      }
      let state = EditorState.create({ doc: lines.join("\n"), extensions: taskTextMarkdown() });
      ensureSyntaxTree(state, state.doc.length, 60_000);
      for (let edit = 0; edit < 25; edit++) {
        const line = state.doc.line(1 + count(random, state.doc.lines - 1));
        const from = line.from + count(random, line.length);
        const removing = random() < 0.3;
        const to = removing ? Math.min(state.doc.length, from + 1 + count(random, 3)) : from;
        state = state.update({ changes: { from, to, insert: removing ? "" : pick(random, snippets) } }).state;
        const fresh = EditorState.create({ doc: state.doc, extensions: taskTextMarkdown() });
        expect(tree(state), `round ${round}, edit ${edit}`).toEqual(tree(fresh));
      }
    }
  });

  it("groups a long day's blocks in runs that change no mark and fold nothing", () => {
    const day = [
      "# Plans",
      ...Array.from({ length: 80 }, (_, i) => `${i % 5 ? "[]" : "[x]"} Task *${i}*`),
      "## Later",
      "- one",
      "- two",
      ...Array.from({ length: 40 }, (_, i) => `[] More ${i}`),
    ];
    const ours = EditorState.create({ doc: day.join("\n"), extensions: taskTextMarkdown() });
    // The same language without the runs.
    const plain = EditorState.create({ doc: day.join("\n"), extensions: markdown({ extensions: [boxLineEndsParagraph] }) });
    const runs = ensureSyntaxTree(ours, ours.doc.length, 60_000)!.topNode.getChildren("TaskTextRun").length;
    expect(runs).toBeGreaterThan(2);
    expect(marks(ours)).toEqual(marks(plain));
    ensureSyntaxTree(plain, plain.doc.length, 60_000);
    for (let n = 1; n <= ours.doc.lines; n++) {
      const line = ours.doc.line(n);
      expect(foldable(ours, line.from, line.to), `line ${n}`).toEqual(foldable(plain, line.from, line.to));
    }
  });

  it("parses only the lines around a key, wherever it falls in a day without blank lines", () => {
    const day = ["Today", ...Array.from({ length: 2000 }, (_, i) => `${i % 5 ? "[]" : "[x]"} Task ${i} of the day`)].join("\n");
    let state = EditorState.create({ doc: day, extensions: taskTextMarkdown() });
    ensureSyntaxTree(state, state.doc.length, 60_000);
    const inline = vi.spyOn(MarkdownParser.prototype, "parseInline");
    try {
      for (const number of [4, 1000, 1990]) {
        inline.mockClear();
        state = state.update({ changes: { from: state.doc.line(number).to, insert: "a" } }).state;
        ensureSyntaxTree(state, state.doc.length, 60_000);
        expect(inline.mock.calls.length, `line ${number}`).toBeLessThanOrEqual(4);
      }
    } finally {
      inline.mockRestore();
    }
  });
});
