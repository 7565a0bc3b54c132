import { EditorSelection, EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { changesBetween, externalChange } from "@/components/today/text-mode/text-changes";
import { count, pick, seededRandom } from "@/lib/checklist/test-random";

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
