import { EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { countDoneLines, doneLinesAfter } from "@/components/today/text-mode/done-count";
import { count, pick, seededRandom } from "@/lib/checklist/test-random";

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
