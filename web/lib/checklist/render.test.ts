import { describe, expect, it } from "vitest";
import { buildTaskTextTree, parseTaskText, validateTaskText } from "@/lib/checklist/parse";
import { renderDaySectionsText } from "@/lib/checklist/render";
import { count, pick, seededRandom } from "@/lib/checklist/test-random";
import type { TaskTextNode } from "@/lib/checklist/types";

const EN = { today: "Today", tomorrow: "Tomorrow" };

type Step = { id: string; title: string; is_completed: boolean; substeps: Step[] };
const step = (id: string, title: string, is_completed = false, substeps: Step[] = []): Step => ({ id, title, is_completed, substeps });

describe("writing a snapshot", () => {
  it("writes headers, boxes, times in the snapshot's zone and indented steps, with ids on every line", () => {
    const document = renderDaySectionsText(
      {
        timezone: "Asia/Shanghai",
        server_snapshot_at: "s",
        today: [
          {
            id: "t1",
            title: "Write report",
            status: "active",
            completed_at: null,
            scheduled_at: "2024-05-01T01:30:00Z",
            steps: [step("s1", "Outline", true, [step("ss1", "Headings")])],
          },
          { id: "t2", title: "Done by status", status: "completed", completed_at: null, scheduled_at: null, steps: [] },
        ],
        tomorrow: [
          { id: "t3", title: "Done by stamp", status: "active", completed_at: "2024-05-01T00:00:00Z", scheduled_at: "2024-05-01T15:05:00.000Z", steps: [] },
        ],
      },
      EN,
    );
    expect(document.text).toBe("Today\n[] Write report @09:30\n  [x] Outline\n    [] Headings\n[x] Done by status\n\nTomorrow\n[x] Done by stamp @23:05");
    expect(document.lines.map((l) => [l.nodeId, l.kind, l.depth, l.checked, l.sectionKey, l.scheduledTime])).toEqual([
      [null, "header", 0, null, "today", null],
      ["t1", "task", 0, false, "today", "09:30"],
      ["s1", "step", 1, true, "today", null],
      ["ss1", "substep", 2, false, "today", null],
      ["t2", "task", 0, true, "today", null],
      [null, "blank", 0, null, "today", null],
      [null, "header", 0, null, "tomorrow", null],
      ["t3", "task", 0, true, "tomorrow", "23:05"],
    ]);
    expect(document.sections).toEqual([
      { key: "today", label: "Today", taskCount: 2, startLine: 1, endLine: 5 },
      { key: "tomorrow", label: "Tomorrow", taskCount: 1, startLine: 7, endLine: 8 },
    ]);
  });

  it.each([
    ["an unreadable instant", "UTC", "soon"],
    ["a zone the platform rejects", "Mars/Olympus", "2024-05-01T01:30:00Z"],
    ["no instant", "UTC", null],
  ])("writes no time for %s", (_name, timezone, scheduled_at) => {
    const document = renderDaySectionsText({ timezone, today: [{ id: "t", title: "A", status: "active", scheduled_at, steps: [] }], tomorrow: [] }, EN);
    expect(document.lines[1].text).toBe("[] A");
    expect(document.lines[1].scheduledTime).toBeNull();
  });

  it("writes two empty lists as the headers with one blank line, default labels when none are given", () => {
    expect(renderDaySectionsText({ timezone: "UTC", today: [], tomorrow: [] }).text).toBe("今天\n\n明天");
  });

  it.each([
    ["Call @3pm", "[] Call \\@3pm"],
    ["Meet @10:00", "[] Meet \\@10:00"],
    ["@09:00", "[] \\@09:00"],
    ["Ring @１０：００", "[] Ring \\@１０：００"],
    ["Email @anna", "[] Email @anna"],
    ["Escaped \\@x", "[] Escaped \\\\@x"],
    ["two\nlines", "[] two lines"],
  ])("writes the title %j so that it reads back", (title, line) => {
    const document = renderDaySectionsText({ timezone: "UTC", today: [{ id: "t", title, status: "active", steps: [step("s", title)] }], tomorrow: [] }, EN);
    expect(document.lines[1].text).toBe(line);
    const reread = parseTaskText(document.text, EN);
    expect(validateTaskText(reread)).toEqual([]);
    expect(reread.lines[1].title).toBe(document.lines[1].title);
    expect(reread.lines[2].title).toBe(document.lines[2].title);
    expect(reread.lines[1].scheduledTime).toBeNull();
  });
});

// Every shape the writer can produce reads back as the same tree, without diagnostics.
describe("writing then reading", () => {
  const titles = [
    "Write report",
    "写周报",
    "Today",
    "Tomorrow",
    "今天",
    "[x]",
    "[] nested box",
    "[y] odd",
    "Email @anna",
    "Call @3pm",
    "Meet @10:00",
    "@09:00",
    "@",
    "a @ b",
    "Path \\@x",
    "\\\\@deep",
    "tab\tinside",
    "  padded  ",
    "multi  space",
    "x",
    "Ring @１０：００",
    "ends with @",
    "😀 emoji",
    "two\nlines",
    "@12:5",
    "[ ] spaced",
  ];
  const zones = ["UTC", "Asia/Shanghai", "America/New_York", "Bogus/Zone"];

  function randomSnapshot(random: () => number, n: number) {
    let id = 0;
    const next = (prefix: string) => `${prefix}${++id}`;
    const makeSteps = (depth: number): Step[] =>
      Array.from({ length: count(random, depth === 1 ? 3 : 2) }, () => ({
        id: next("s"),
        title: pick(random, titles),
        is_completed: random() < 0.4,
        substeps: depth === 1 ? makeSteps(2) : [],
      }));
    const makeTasks = () =>
      Array.from({ length: count(random, n) }, () => ({
        id: next("t"),
        title: pick(random, titles),
        status: pick(random, ["active", "completed", "draft"]),
        completed_at: random() < 0.2 ? "2024-05-01T08:00:00Z" : null,
        scheduled_at:
          random() < 0.5 ? new Date(Date.UTC(2024, 4, 1, 0, 0) + Math.floor(random() * 1440) * 60000).toISOString() : pick(random, [null, "nonsense"]),
        steps: makeSteps(1),
      }));
    return { timezone: pick(random, zones), server_snapshot_at: "s", today: makeTasks(), tomorrow: makeTasks() };
  }

  type Plain = [string, string, boolean, string | null, number, Plain[]];
  const plain = (node: TaskTextNode): Plain => [node.kind, node.title, node.checked, node.scheduledTime, node.lineNumber, node.children.map(plain)];

  it("holds for 300 generated snapshots", () => {
    const random = seededRandom(20240501);
    for (let round = 0; round < 300; round++) {
      const labels = pick(random, [EN, { today: "今天", tomorrow: "明天" }]);
      const snapshot = randomSnapshot(random, 4);
      const written = renderDaySectionsText(snapshot, labels);
      const read = parseTaskText(written.text, labels);
      expect(validateTaskText(read)).toEqual([]);
      // The writer ends a section at its last written line; the reader counts the blank line before the next header.
      const bounds = (doc: typeof read) => doc.sections.map((x) => [x.key, x.label, x.taskCount, x.startLine]);
      expect(bounds(read)).toEqual(bounds(written));
      expect(read.lines.map((l) => [l.kind, l.title, l.checked, l.scheduledTime, l.sectionKey])).toEqual(
        written.lines.map((l) => [l.kind, l.title, l.checked, l.scheduledTime, l.sectionKey]),
      );
      const writtenTree = buildTaskTextTree(written).sections.map((s) => [s.key, s.nodes.map(plain)]);
      expect(buildTaskTextTree(read).sections.map((s) => [s.key, s.nodes.map(plain)])).toEqual(writtenTree);
      // The ids the writer set name the records they came from.
      const titleById = new Map<string, string>();
      for (const task of [...snapshot.today, ...snapshot.tomorrow]) {
        titleById.set(task.id, task.title);
        for (const s of task.steps) {
          titleById.set(s.id, s.title);
          for (const ss of s.substeps) titleById.set(ss.id, ss.title);
        }
      }
      for (const line of written.lines) {
        if (line.nodeId) expect(line.title).toBe(titleById.get(line.nodeId)!.replace(/\n/g, " ").trim());
      }
    }
  });
});
