import { EditorSelection, EditorState, type TransactionSpec } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { headerProtectionFilter } from "@/components/today/text-mode/header-protection";
import { externalChange } from "@/components/today/text-mode/text-changes";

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
