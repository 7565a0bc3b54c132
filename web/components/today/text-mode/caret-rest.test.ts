// @vitest-environment jsdom
import { EditorState } from "@codemirror/state";
import { drawSelection, EditorView } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { caretRest } from "@/components/today/text-mode/caret-rest";

describe("the caret's blink and rest", () => {
  // The editor with the caret's plugin, focused; `layer` is the drawn cursor's layer.
  function focusedEditor() {
    const parent = document.createElement("div");
    document.body.append(parent);
    const view = new EditorView({
      parent,
      state: EditorState.create({ doc: "Today\n[ ] Buy milk", extensions: [drawSelection({ cursorBlinkRate: 200 }), caretRest(1_000)] }),
    });
    view.focus();
    // The editor takes its focus in on its own time; the blink then counts from a key.
    vi.advanceTimersByTime(50);
    view.dispatch({ selection: { anchor: 1 } });
    const layer = view.scrollDOM.querySelector<HTMLElement>(".cm-cursorLayer")!;
    return { view, layer, shown: () => layer.style.visibility !== "hidden", end: () => (view.destroy(), parent.remove()) };
  }

  beforeEach(() => {
    vi.useFakeTimers();
    // The document has no layout: the editor's measuring of text ranges finds nothing to measure.
    if (!Range.prototype.getClientRects) Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  });
  afterEach(() => vi.useRealTimers());

  it("blinks half a cycle on, half off, is shown again at once by a key, and rests with no timer after the time-out", () => {
    const editor = focusedEditor();
    try {
      expect(editor.view.hasFocus).toBe(true);
      const seen = [];
      vi.advanceTimersByTime(50);
      for (let i = 0; i < 4; i++) {
        seen.push(editor.shown());
        vi.advanceTimersByTime(100);
      }
      expect(seen).toEqual([true, false, true, false]);
      // A key: shown at once, and the next half cycle counts from it.
      editor.view.dispatch({ changes: { from: 0, insert: "x" }, selection: { anchor: 1 } });
      expect(editor.view.state.doc.line(1).text).toBe("xToday");
      expect(editor.shown()).toBe(true);
      vi.advanceTimersByTime(99);
      expect(editor.shown()).toBe(true);
      vi.advanceTimersByTime(1);
      expect(editor.shown()).toBe(false);
      // Resting a whole time-out after the key: shown, and nothing left to run but the engine caret's
      // one refocus, which wakes nothing.
      vi.advanceTimersByTime(1_000);
      vi.advanceTimersByTime(500);
      expect(editor.shown()).toBe(true);
      expect(editor.view.hasFocus).toBe(true);
      expect(vi.getTimerCount()).toBe(0);
      // The next key blinks again.
      editor.view.dispatch({ selection: { anchor: 2 } });
      vi.advanceTimersByTime(100);
      expect(editor.shown()).toBe(false);
    } finally {
      editor.end();
    }
  });

  it("stops and shows the caret when the editor loses the focus", () => {
    const editor = focusedEditor();
    try {
      vi.advanceTimersByTime(150);
      expect(editor.shown()).toBe(false);
      editor.view.contentDOM.blur();
      // The editor sees its focus change on its next update.
      editor.view.dispatch({});
      vi.runOnlyPendingTimers();
      expect(editor.view.hasFocus).toBe(false);
      expect(editor.shown()).toBe(true);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      editor.end();
    }
  });
});
