import { Text } from "@codemirror/state";
import type { DecorationSet } from "@codemirror/view";
import { describe, expect, it } from "vitest";
import { taskTextDecorationsIn } from "@/components/today/text-mode/line-marks";
import type { TaskTextDiagnostic } from "@/lib/checklist/types";
import { count, seededRandom } from "@/lib/checklist/test-random";

const labels = { today: "Today", tomorrow: "Tomorrow" };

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
