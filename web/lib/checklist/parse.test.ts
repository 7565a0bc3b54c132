import { describe, expect, it } from "vitest";
import { normalizeSectionHeaders } from "@/lib/checklist/headers";
import { buildTaskTextTree, normalizeTaskTitle, parseTaskText, validateTaskText } from "@/lib/checklist/parse";
import type { TaskTextNode } from "@/lib/checklist/types";

const EN = { today: "Today", tomorrow: "Tomorrow" };

// One node line below a Today header and a parent task: what it reads as, and the diagnostics it draws (code, marked text).
describe("reading one line", () => {
  it.each([
    ["[] Write report @09:30", "task", "Write report", false, "09:30", []],
    ["[x] Write report", "task", "Write report", true, null, []],
    ["[X] Shout", "task", "Shout", true, null, []],
    ["Write report", "task", "Write report", null, null, []],
    ["[ ] Spaced box", "task", "Spaced box", false, null, []],
    ["  [ ] Call back @10:00", "step", "Call back", false, null, [["time-not-allowed", "@10:00"]]],
    ["  [ ] Call back @１０：００", "step", "Call back @１０：００", false, null, [["time-not-allowed", "@１０：００"]]],
    ["[] Call back @１０：００", "task", "Call back @１０：００", false, null, [["invalid-time", "@１０：００"]]],
    ["  [] Call back @1O", "step", "Call back @1O", false, null, [["invalid-time", "@1O"]]],
    ["[] Lunch @12:5", "task", "Lunch @12:5", false, null, [["invalid-time", "@12:5"]]],
    ["[] Email @anna", "task", "Email @anna", false, null, []],
    ["[] Party @24:00", "task", "Party", false, "24:00", [["invalid-time", "@24:00"]]],
    ["[] Late @23:59", "task", "Late", false, "23:59", []],
    ["[] Odd @12:60", "task", "Odd", false, "12:60", [["invalid-time", "@12:60"]]],
    ["[] Two @09:00 @10:00", "task", "Two @09:00", false, "10:00", []],
    ["[] Spaces   @09:00   ", "task", "Spaces", false, "09:00", []],
    ["[x]Buy milk", "task", "[x]Buy milk", null, null, [["invalid-checkbox", "[x]B"]]],
    ["[y] Buy milk", "task", "[y] Buy milk", null, null, [["invalid-checkbox", "[y]"]]],
    ["[ Buy milk", "task", "[ Buy milk", null, null, [["invalid-checkbox", "[ Bu"]]],
    ["[", "task", "[", null, null, [["invalid-checkbox", "["]]],
    ["  [x", "step", "[x", null, null, [["invalid-checkbox", "[x"]]],
    ["[x] ", "task", "", true, null, [["empty-title", "[x]"]]],
    ["[x]", "task", "[x]", null, null, []],
    ["[] @09:00", "task", "@09:00", false, null, []],
    ["[]    @09:00", "task", "@09:00", false, null, []],
    ["\t[] Tab task", "task", "Tab task", false, null, []],
    [" [] One space", "task", "One space", false, null, []],
    ["   [] Three spaces", "step", "Three spaces", false, null, []],
    ["\u3000\u3000[] 全角缩进", "step", "全角缩进", false, null, []],
    ["[]\u00a0No-break", "task", "No-break", false, null, []],
    ["[] Call \\@3pm", "task", "Call @3pm", false, null, []],
    ["[] Path \\\\@x", "task", "Path \\@x", false, null, []],
    ["[] Keep \\@ in the middle", "task", "Keep \\@ in the middle", false, null, []],
  ])("%j", (text, kind, title, checked, time, expected) => {
    const document = parseTaskText(`Today\n[] P\n${text}`, EN);
    const line = document.lines[2];
    expect([line.kind, line.title, line.checked, line.scheduledTime]).toEqual([kind, title, checked, time]);
    const found = validateTaskText(document).map((d) => [d.code, text.slice(d.fromOffset, d.toOffset)]);
    expect(found).toEqual(expected);
  });

  it("gives depth by indentation, one per character, a tab included", () => {
    const depths = parseTaskText("Today\na\n b\n  c\n   d\n    e\n          f\n\tg\n\t\th", EN)
      .lines.slice(1)
      .map((l) => l.depth);
    expect(depths).toEqual([0, 0, 1, 1, 2, 2, 0, 1]);
  });

  it("marks ranges in UTF-16 code units", () => {
    const [d] = validateTaskText(parseTaskText("Today\n[] P\n  [] 😀 meet @10:00", EN));
    expect(d).toEqual({ code: "time-not-allowed", lineNumber: 3, fromOffset: 13, toOffset: 19, severity: "error" });
  });
});

describe("document", () => {
  it("normalises line ends and reads sections with their counts and ranges", () => {
    const document = parseTaskText("stray\r\nToday\r[] a\n  [] s\n\n Tomorrow \n[x] b\n[] c\n", EN);
    expect(document.text).toBe("stray\nToday\n[] a\n  [] s\n\n Tomorrow \n[x] b\n[] c\n");
    expect(document.sections).toEqual([
      { key: "today", label: "Today", taskCount: 1, startLine: 2, endLine: 5 },
      { key: "tomorrow", label: "Tomorrow", taskCount: 2, startLine: 6, endLine: 9 },
    ]);
    expect(document.lines.map((l) => [l.kind, l.sectionKey])).toEqual([
      ["task", null],
      ["header", "today"],
      ["task", "today"],
      ["step", "today"],
      ["blank", "today"],
      ["header", "tomorrow"],
      ["task", "tomorrow"],
      ["task", "tomorrow"],
      ["blank", "tomorrow"],
    ]);
    expect(document.lines[5].isSynthetic).toBe(true);
    expect(document.lines.every((l) => l.nodeId === null)).toBe(true);
  });

  it("reads a task titled like a header, written without a box, as a header", () => {
    expect(parseTaskText("Today\nToday", EN).lines.map((l) => l.kind)).toEqual(["header", "header"]);
    expect(parseTaskText("Today\n[] Today", EN).lines[1].title).toBe("Today");
  });

  it("matches labels exactly, letter case included, and defaults missing labels to the Chinese ones", () => {
    expect(parseTaskText("today", EN).sections).toEqual([]);
    expect(parseTaskText("今天\n明天", { today: "Heute" }).sections.map((s) => s.key)).toEqual(["tomorrow"]);
    expect(parseTaskText("今天\n明天").sections.map((s) => s.key)).toEqual(["today", "tomorrow"]);
  });
});

type Shape = [string, string | null, string | null, Shape[]?];
const shape = (node: TaskTextNode): Shape =>
  node.children.length ? [node.title, node.parentId, node.taskId, node.children.map(shape)] : [node.title, node.parentId, node.taskId];

describe("tree", () => {
  it("hangs steps under tasks, substeps under steps, and substeps under a task with no step between", () => {
    const text = "Today\n[] A\n  [] s1\n    [] ss1\n  [] s2\n[] B\n    [] x\n    [] y\n  [] z\n    [] w";
    const tree = buildTaskTextTree(parseTaskText(text, EN));
    expect(tree.sections[0].nodes.map(shape)).toEqual([
      [
        "A",
        null,
        "line-2",
        [
          ["s1", "line-2", "line-2", [["ss1", "line-3", "line-2"]]],
          ["s2", "line-2", "line-2"],
        ],
      ],
      [
        "B",
        null,
        "line-6",
        [
          ["x", "line-6", "line-6"],
          ["y", "line-6", "line-6"],
          ["z", "line-6", "line-6", [["w", "line-9", "line-6"]]],
        ],
      ],
    ]);
  });

  it("merges repeated headers, reports lines above the first header and makes orphans of steps below a header", () => {
    const text = "[] above\nToday\n  [] orphan\n    [] child of orphan\n[] A\nTomorrow\n  [] orphan 2\nToday\n[] B";
    const document = parseTaskText(text, EN);
    const tree = buildTaskTextTree(document);
    expect(tree.sections.map((s) => [s.key, s.nodes.map((n) => n.title)])).toEqual([
      ["today", ["orphan", "A", "B"]],
      ["tomorrow", ["orphan 2"]],
    ]);
    expect(tree.sections[0].nodes[0].children.map(shape)).toEqual([["child of orphan", "line-3", null]]);
    expect(validateTaskText(document, tree).map((d) => [d.lineNumber, d.code])).toEqual([
      [1, "outside-section"],
      [3, "orphan-step"],
      [7, "orphan-step"],
    ]);
  });

  it("sorts by line, offset and code and drops duplicates", () => {
    const document = parseTaskText("Today\n  [y]x @1\n[] ok\n[x]", EN);
    expect(validateTaskText(document).map((d) => [d.lineNumber, d.fromOffset, d.code])).toEqual([
      [2, 2, "invalid-checkbox"],
      [2, 2, "orphan-step"],
      [2, 7, "invalid-time"],
    ]);
  });

  it("keeps titles for comparison by their normalised form", () => {
    expect(normalizeTaskTitle("  Call\u3000 Mom\tBACK ")).toBe("call mom back");
  });
});

describe("header normalisation", () => {
  const zh = { today: "今天", tomorrow: "明天" };
  it.each([
    ["Today\n[] a\n\nTomorrow", zh, [EN], "今天\n[] a\n\n明天"],
    ["  Today\r\n[] a\r\n\r\n Tomorrow", zh, [EN], "今天\n[] a\n\n明天"],
    ["今天\n[] a\n\n明天", zh, [EN], "今天\n[] a\n\n明天"],
    ["Today", EN, [zh], "Today"],
    ["Tomorrow\nToday", zh, [EN], "Tomorrow\nToday"],
    ["Hoy\n\nMañana", zh, [zh, { today: "Hoy", tomorrow: "Mañana" }, EN], "今天\n\n明天"],
    ["Today\n[] a\nTomorrow\nToday", zh, [EN], "Today\n[] a\nTomorrow\nToday"],
  ])("%j", (text, current, alternatives, expected) => {
    expect(normalizeSectionHeaders(text, current, alternatives)).toBe(expected);
  });
});
