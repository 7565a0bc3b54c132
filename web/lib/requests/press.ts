"use client";
// Everything a control needs to act once, in one hook: spread `press(...)` on a button (or `form(...)` on a
// form and `submit()` on its submit button) and the control is busy from its press to the render after
// its reply, and ignores the presses that are not new ones. Controls keep no guard of their own.
import { type FormEvent, type KeyboardEvent, type MouseEvent, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useLatest } from "@/lib/requests/latest";

// The desktop's double-click time (the toolkit's default; the page cannot read the setting): two presses
// of one control closer together than this are one press, whether by pointer or by key.
export const DOUBLE_PRESS_MS = 400;

type BusyAttributes = { "aria-disabled"?: true; "aria-busy"?: true };

export type PressProps = BusyAttributes & {
  onClick: (event: MouseEvent<HTMLElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
};

export type SubmitProps = BusyAttributes & {
  type: "submit";
  onClick: (event: MouseEvent<HTMLElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
};

export type FormProps = {
  onSubmit: (event: FormEvent<HTMLFormElement>) => void;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
};

export type Press<A extends unknown[], R> = {
  // Runs the action unless one is under way (undefined for an ignored press). For a press that arrives
  // by another way than a click or a submit (a menu item's select, a drop); it has no element, so only
  // the busy guard holds.
  run: (...args: A) => Promise<R | undefined>;
  pending: boolean;
  // The attributes and handlers of a control whose click presses with `args`.
  press: (...args: A) => PressProps;
  // A form whose submission (its submit button, Enter in one of its fields) presses with `args`.
  form: (...args: A) => FormProps;
  // The form's submit button: busy with it; the second click of a double-click submits nothing.
  submit: () => SubmitProps;
  // Only the busy attributes, for a control that shows this action's state but does not start it.
  busy: BusyAttributes;
};

// Where a held key types, as it does anywhere: a text area, an editable element, a one-line field's Space.
function typesHeldKey(event: KeyboardEvent<HTMLElement>): boolean {
  const target = event.target;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target instanceof HTMLInputElement && !NOT_TYPED.has(target.type) && event.key === " ";
}

// Inputs that are pressed, not typed into.
const NOT_TYPED = new Set(["button", "submit", "reset", "checkbox", "radio", "file", "image", "color", "range"]);

// A held key's repeats are no presses: a button's Enter or Space would click again on each one, and a
// one-line field's Enter would submit its form again. In a field the repeats type.
function dropAutoRepeat(event: KeyboardEvent<HTMLElement>): void {
  if (event.repeat && (event.key === "Enter" || event.key === " ") && !typesHeldKey(event)) event.preventDefault();
}

// Enter in one of a form's one-line fields submits it, the form's own press, whether or not the form has
// a submit button; a field that takes Enter for itself says so with preventDefault (a composition's
// Enter, Shift+Enter). A held Enter's repeats submit nothing (dropAutoRepeat has taken them).
function submitOnEnter(event: KeyboardEvent<HTMLElement>): void {
  if (event.key !== "Enter" || event.repeat || event.defaultPrevented || event.nativeEvent.isComposing) return;
  if (!(event.target instanceof HTMLInputElement) || event.currentTarget !== event.target.form) return;
  event.preventDefault();
  (event.currentTarget as HTMLFormElement).requestSubmit();
}

// The second (third...) click of a multi-click is part of the first press.
function isRepeatClick(event: MouseEvent<HTMLElement>): boolean {
  return event.detail > 1;
}

// When a press was made: the time the event carries, so two quick presses a busy page reads late are
// still as close as the user made them. An event whose time is not on the page's clock (an engine that
// stamps events otherwise) is timed when it is read.
function pressedAt(event: { timeStamp: number }): number {
  const now = performance.now();
  return event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now;
}

const isPressKey = (event: KeyboardEvent<HTMLElement>) => !event.repeat && (event.key === "Enter" || event.key === " ");

// What counts as one control for a click: the element a press lands on.
const CONTROL =
  'button, a[href], label, summary, input, select, [role="button"], [role="menuitem"], [role="menuitemcheckbox"], [role="menuitemradio"], [role="option"], [role="tab"], [role="switch"], [role="checkbox"], [role="radio"], [role="link"]';

// A control that goes away when pressed (a menu item, a dialog's button) lets the rest of a double-click
// fall on whatever was under it: the second click then presses a control the user never aimed at. Such a
// click (one of a multi-click that did not begin on this control) is dropped before any page sees it, for
// every control at once. Answers the function that takes the guard away.
export function guardFallThroughClicks(doc: Document): () => void {
  let begunOn: Element | null = null;
  const controlOf = (target: EventTarget | null) => (target instanceof Element ? target.closest(CONTROL) : null);
  const onClick = (event: globalThis.MouseEvent) => {
    const control = controlOf(event.target);
    if (event.detail <= 1) {
      begunOn = control;
      return;
    }
    if (control === begunOn) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  doc.addEventListener("click", onClick, true);
  return () => doc.removeEventListener("click", onClick, true);
}

// An action a control starts. A press is ignored from the press until the render that follows its reply
// has committed, so a later press reads what the reply left (the cleared field, the new list); a press of
// the same control within the double-click time of the last one counts once; the second click of a
// double-click and a key's auto-repeat are never presses. The guard is a ref because the second click of
// a double-click arrives before the first one's render; it is let go in a layout effect, after the
// commit that carries the reply's state. State the reply changes belongs inside `action`, so it lands in
// that commit.
export function usePress<A extends unknown[], R>(action: (...args: A) => Promise<R>): Press<A, R> {
  return usePressEach(ONE, action);
}

const ONE = () => "";

export type PressEach<A extends unknown[], R> = Press<A, R> & {
  // Whether the action of `key` is under way.
  pendingOf: (key: string) => boolean;
};

// The same for controls that each act on their own thing, one guard per thing (`keyOf` names it from the
// press's arguments): a list's rows, each busy on its own while the others stay free. The guards live
// here, above the controls, so a row that is drawn again (a long list draws only the rows in view) still
// shows its action under way and refuses a second one.
export function usePressEach<A extends unknown[], R>(keyOf: (...args: A) => string, action: (...args: A) => Promise<R>): PressEach<A, R> {
  const actionRef = useLatest(action);
  const keyOfRef = useLatest(keyOf);
  const busyRef = useRef(new Set<string>());
  // The keys whose action has ended: their guard lets go once the render carrying the reply commits.
  const ended = useRef(new Set<string>());
  const lastPress = useRef(new WeakMap<EventTarget, number>());
  // The key that is making a control's click (Enter or Space on a button), or submitting a form now.
  const pressKey = useRef<{ control: EventTarget; at: number } | null>(null);
  const [pendingKeys, setPendingKeys] = useState<ReadonlySet<string>>(() => new Set());
  const [settled, setSettled] = useState(0);

  useLayoutEffect(() => {
    for (const key of ended.current) busyRef.current.delete(key);
    ended.current.clear();
  }, [settled]);

  const run = useCallback(
    async (...args: A): Promise<R | undefined> => {
      const key = keyOfRef.current(...args);
      if (busyRef.current.has(key)) return undefined;
      busyRef.current.add(key);
      setPendingKeys((keys) => new Set(keys).add(key));
      try {
        return await actionRef.current(...args);
      } finally {
        setPendingKeys((keys) => {
          const rest = new Set(keys);
          rest.delete(key);
          return rest;
        });
        // The guard lets go once this render has committed (the layout effect above), not here.
        ended.current.add(key);
        setSettled((n) => n + 1);
      }
    },
    [actionRef, keyOfRef],
  );

  // Whether this press of `control` for `key`, made at `at`, is a new one: not while the key's action is
  // under way, nor within the double-click time of the control's last press.
  const accept = useCallback((control: EventTarget, at: number, key: string): boolean => {
    if (busyRef.current.has(key)) return false;
    const last = lastPress.current.get(control);
    if (last !== undefined && Math.abs(at - last) < DOUBLE_PRESS_MS) return false;
    lastPress.current.set(control, at);
    return true;
  }, []);

  // A key that may press its control: its time is the press's, should the press follow.
  const noteKey = useCallback((event: KeyboardEvent<HTMLElement>) => {
    dropAutoRepeat(event);
    pressKey.current = isPressKey(event) ? { control: event.currentTarget, at: pressedAt(event) } : null;
  }, []);

  // When the press that `event` makes was made: when its key went down, if a key of its control is making
  // it (`byKey`: a button's click of detail 0, a form's submit), else the event's own time.
  const timeOf = useCallback((event: { currentTarget: EventTarget; timeStamp: number }, byKey: boolean): number => {
    const key = pressKey.current;
    pressKey.current = null;
    return byKey && key?.control === event.currentTarget ? key.at : pressedAt(event);
  }, []);

  const pending = pendingKeys.size > 0;
  const busy = useMemo<BusyAttributes>(() => (pending ? BUSY : {}), [pending]);
  const pendingOf = useCallback((key: string) => pendingKeys.has(key), [pendingKeys]);

  const press = useCallback(
    (...args: A): PressProps => {
      const key = keyOfRef.current(...args);
      return {
        ...(pendingKeys.has(key) ? BUSY : {}),
        onClick: (event) => {
          event.preventDefault();
          const at = timeOf(event, event.detail === 0);
          if (isRepeatClick(event) || !accept(event.currentTarget, at, key)) return;
          void run(...args);
        },
        onKeyDown: noteKey,
      };
    },
    [pendingKeys, keyOfRef, accept, timeOf, noteKey, run],
  );

  const form = useCallback(
    (...args: A): FormProps => ({
      onSubmit: (event) => {
        event.preventDefault();
        // Submitted by the Enter being handled now, or by its button's click.
        if (!accept(event.currentTarget, timeOf(event, true), keyOfRef.current(...args))) return;
        void run(...args);
      },
      onKeyDown: (event) => {
        noteKey(event);
        try {
          submitOnEnter(event);
        } finally {
          pressKey.current = null;
        }
      },
    }),
    [accept, timeOf, noteKey, run, keyOfRef],
  );

  const submit = useCallback(
    (): SubmitProps => ({
      ...busy,
      type: "submit",
      onClick: (event) => {
        // While busy, or as the second click of a double-click, the button submits nothing.
        if (isRepeatClick(event) || busyRef.current.size > 0) event.preventDefault();
      },
      onKeyDown: dropAutoRepeat,
    }),
    [busy],
  );

  return { run, pending, pendingOf, press, form, submit, busy };
}

const BUSY: BusyAttributes = { "aria-disabled": true, "aria-busy": true };
