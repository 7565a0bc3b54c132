import { markdown } from "@codemirror/lang-markdown";
import { ensureSyntaxTree, foldable, syntaxTree } from "@codemirror/language";
import { EditorState } from "@codemirror/state";
import { MarkdownParser } from "@lezer/markdown";
import { describe, expect, it, vi } from "vitest";
import { boxLineEndsParagraph, taskTextMarkdown } from "@/components/today/text-mode/markdown-runs";
import { count, pick, seededRandom } from "@/lib/checklist/test-random";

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
    // Folding reads the tree a state holds, which a state made on a busy machine may hold only in part:
    // each is parsed whole, and a transaction then hands it the whole tree.
    const whole = (state: EditorState) => {
      ensureSyntaxTree(state, state.doc.length, 60_000);
      const next = state.update({}).state;
      expect(syntaxTree(next).length).toBe(next.doc.length);
      return next;
    };
    const ours = whole(EditorState.create({ doc: day.join("\n"), extensions: taskTextMarkdown() }));
    // The same language without the runs.
    const plain = whole(EditorState.create({ doc: day.join("\n"), extensions: markdown({ extensions: [boxLineEndsParagraph] }) }));
    const runs = ensureSyntaxTree(ours, ours.doc.length, 60_000)!.topNode.getChildren("TaskTextRun").length;
    expect(runs).toBeGreaterThan(2);
    expect(marks(ours)).toEqual(marks(plain));
    for (let n = 1; n <= ours.doc.lines; n++) {
      const line = ours.doc.line(n);
      expect(foldable(ours, line.from, line.to), `line ${n}`).toEqual(foldable(plain, line.from, line.to));
    }
  });

  it("parses only the lines around a key, wherever it falls in a day without blank lines", () => {
    const day = ["Today", ...Array.from({ length: 2000 }, (_, i) => `${i % 5 ? "[]" : "[x]"} Task ${i} of the day`)].join("\n");
    // The editor's parse stops when its time slice is spent and goes on from there, taking a few lines
    // again; on a busy machine that happens mid-edit. The clock stands still here, so only the edit counts.
    vi.useFakeTimers({ toFake: ["Date"] });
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
      vi.useRealTimers();
    }
  });
});
