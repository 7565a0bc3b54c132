// The editor's caret: a timer-driven blink that comes to rest after a while without keys.
import { EditorView, getDrawSelectionConfig, ViewPlugin, type ViewUpdate } from "@codemirror/view";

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
