// @vitest-environment jsdom
// One press per press, in strict mode (vitest.setup.ts renders strictly): a double-click, two quick Enters,
// a held key and a press during the reply send once; a press after the reply's render reads what the
// reply left; and the guard holds until that render has committed, not only until the reply.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useLayoutEffect, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DOUBLE_PRESS_MS, guardFallThroughClicks, usePress, usePressEach } from "@/lib/requests/press";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

let clock = 0;
function atTime(ms: number) {
  clock = ms;
}

// A step list: the press sends what is typed and the reply clears the field, as "add a step" does.
function Steps({ sent, asForm }: { sent: Array<{ text: string; done: () => void }>; asForm: boolean }) {
  const [text, setText] = useState("first");
  const [steps, setSteps] = useState<string[]>([]);
  const add = usePress(async () => {
    if (text.trim() === "") return;
    await new Promise<void>((resolve) => sent.push({ text, done: resolve }));
    setSteps((list) => [...list, text]);
    setText("");
  });
  const field = <input aria-label="step" value={text} onChange={(event) => setText(event.target.value)} />;
  return (
    <div>
      {asForm ? (
        <form {...add.form()}>
          {field}
          <button {...add.submit()}>Add</button>
        </form>
      ) : (
        <>
          {field}
          <button type="button" {...add.press()}>
            Add
          </button>
        </>
      )}
      <output aria-label="steps">{steps.join(",")}</output>
    </div>
  );
}

type Step = { at: number; click: number } | { at: number; enter: true } | { reply: true } | { expectSent: number };

// Presses on the button (a click's detail: 1 first click, 2 second of a double-click, 0 by key) or
// Enter in the field of the form.
async function play(steps: Step[], asForm: boolean) {
  vi.spyOn(performance, "now").mockImplementation(() => clock);
  const sent: Array<{ text: string; done: () => void }> = [];
  render(<Steps sent={sent} asForm={asForm} />);
  const button = screen.getByRole("button", { name: "Add" });
  const field = screen.getByLabelText("step");
  let replied = 0;
  for (const step of steps) {
    if ("click" in step) {
      atTime(step.at);
      fireEvent.click(button, { detail: step.click });
    } else if ("enter" in step) {
      atTime(step.at);
      fireEvent.keyDown(field, { key: "Enter" });
    } else if ("reply" in step) {
      await act(async () => sent[replied++].done());
      await waitFor(() => expect(button.getAttribute("aria-busy")).toBeNull());
    } else {
      expect(sent.map((entry) => entry.text)).toHaveLength(step.expectSent);
    }
  }
  return { sent, button, field };
}

const LATER = DOUBLE_PRESS_MS + 100;
// The two ways a press comes by key: on the button itself, and Enter in a field of the form.
const BUTTON_AND_FORM: Array<[string, boolean]> = [
  ["the button", false],
  ["a field of the form", true],
];

describe("usePress", () => {
  it.each<[string, Step[]]>([
    ["a double-click whose first reply came back between the clicks", [{ at: 0, click: 1 }, { reply: true }, { at: 80, click: 2 }, { expectSent: 1 }]],
    ["two Enters on the button 50 ms apart, the reply between", [{ at: 0, click: 0 }, { reply: true }, { at: 50, click: 0 }, { expectSent: 1 }]],
    ["a press while the reply is pending, after the double-click time", [{ at: 0, click: 1 }, { at: LATER, click: 1 }, { expectSent: 1 }]],
    ["a press after the reply's render, past the double-click time", [{ at: 0, click: 1 }, { reply: true }, { at: LATER, click: 1 }, { expectSent: 1 }]],
  ])("button: %s", async (_, steps) => {
    const { sent } = await play(steps, false);
    // The last case's second press read the cleared field and sent nothing.
    expect(sent.map((entry) => entry.text)).toEqual(["first"]);
  });

  it.each<[string, Step[], number]>([
    ["two Enters 50 ms apart, the reply between", [{ at: 0, enter: true }, { reply: true }, { at: 50, enter: true }], 1],
    [
      "an Enter while the reply is pending",
      [
        { at: 0, enter: true },
        { at: LATER, enter: true },
      ],
      1,
    ],
  ])("form: %s", async (_, steps, count) => {
    const { sent } = await play(steps, true);
    expect(sent).toHaveLength(count);
  });

  it("presses again once the reply's render is in and the double-click time has passed", async () => {
    const { sent, field, button } = await play([{ at: 0, click: 1 }, { reply: true }], false);
    fireEvent.change(field, { target: { value: "second" } });
    atTime(LATER);
    fireEvent.click(button, { detail: 1 });
    expect(sent.map((entry) => entry.text)).toEqual(["first", "second"]);
    await act(async () => sent[1].done());
    await waitFor(() => expect(screen.getByLabelText("steps").textContent).toBe("first,second"));
  });

  it.each(BUTTON_AND_FORM)("counts two Enters made 50 ms apart on %s once, however late a busy page reads the second", async (_, asForm) => {
    const { sent, button, field } = await play([], asForm);
    const target = asForm ? field : button;
    const enter = (madeAt: number) => {
      const key = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
      Object.defineProperty(key, "timeStamp", { value: madeAt });
      target.dispatchEvent(key);
      // A button's Enter is the browser's click of it (jsdom makes none).
      if (!asForm) fireEvent.click(button, { detail: 0 });
    };
    atTime(1000);
    enter(100);
    await act(async () => sent[0].done());
    await waitFor(() => expect(button.getAttribute("aria-busy")).toBeNull());
    fireEvent.change(field, { target: { value: "second" } });
    // Read a second after the first, made 50 ms after it.
    atTime(2000);
    enter(150);
    expect(sent.map((entry) => entry.text)).toEqual(["first"]);
    atTime(3000);
    enter(150 + LATER);
    expect(sent.map((entry) => entry.text)).toEqual(["first", "second"]);
  });

  it("holds the guard from the reply until its render has committed", async () => {
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    const sent: Array<{ text: string; done: () => void }> = [];
    render(<Steps sent={sent} asForm={false} />);
    const button = screen.getByRole("button", { name: "Add" });
    atTime(0);
    fireEvent.click(button, { detail: 1 });
    // The reply arrives outside React's batching: the action's state and the press's end are scheduled,
    // not yet rendered, when the next press comes.
    sent[0].done();
    for (let i = 0; i < 5; i++) await Promise.resolve();
    atTime(LATER);
    button.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    expect(sent).toHaveLength(1);
    await waitFor(() => expect(screen.getByLabelText("steps").textContent).toBe("first"));
  });

  // A held key's repeats: a control's are no presses, a field's type as anywhere else.
  it.each<[string, string, "Enter" | " ", boolean]>([
    ["a button's Enter", "button", "Enter", false],
    ["a button's Space", "button", " ", false],
    ["a form's submit button's Enter", "submit", "Enter", false],
    ["a form's submit button's Space", "submit", " ", false],
    ["Enter in a one-line field, which submits", "line", "Enter", false],
    ["Space in a one-line field", "line", " ", true],
    ["Space in a text area", "area", " ", true],
    ["Enter in a text area", "area", "Enter", true],
  ])("a held key's repeats: %s", async (_, where, key, types) => {
    const sent: string[] = [];
    function Capture() {
      const save = usePress(async (what: string) => void sent.push(what));
      return (
        <div>
          <button type="button" {...save.press("button")}>
            Save
          </button>
          <form {...save.form("form")}>
            <input aria-label="line" defaultValue="a" />
            <textarea aria-label="area" defaultValue="a" />
            <button {...save.submit()}>Submit</button>
          </form>
        </div>
      );
    }
    render(<Capture />);
    const target = {
      button: screen.getByRole("button", { name: "Save" }),
      submit: screen.getByRole("button", { name: "Submit" }),
      line: screen.getByLabelText("line"),
      area: screen.getByLabelText("area"),
    }[where]!;
    // fireEvent answers false when a handler cancelled the key's default (its typing, its click).
    for (let i = 0; i < 3; i++) expect(fireEvent.keyDown(target, { key, repeat: true })).toBe(types);
    expect(sent).toEqual([]);
  });

  it("submits a form on a field's first Enter", async () => {
    const { field, sent } = await play([], true);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(sent).toHaveLength(1);
  });

  it("submits nothing on the second click of a double-click on a form's submit button", async () => {
    const { button } = await play([], true);
    expect(fireEvent.click(button, { detail: 2 })).toBe(false);
  });
});

describe("usePressEach", () => {
  it("runs one action per key at a time, also for two presses in one turn, and frees the key once its reply has rendered", async () => {
    const releases: Array<() => void> = [];
    const action = vi.fn(() => new Promise<void>((resolve) => releases.push(resolve)));
    const handle: { rows?: ReturnType<typeof usePressEach<[string], void>> } = {};
    function Probe() {
      const rows = usePressEach((id: string) => id, action);
      useLayoutEffect(() => {
        handle.rows = rows;
      });
      return <p data-testid="busy">{["t1", "t2"].filter((id) => rows.pendingOf(id)).join(",")}</p>;
    }
    render(<Probe />);
    const rows = handle.rows!;
    act(() => {
      void rows.run("t1");
      void rows.run("t1");
      void rows.run("t2");
    });
    expect(action).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId("busy").textContent).toBe("t1,t2");
    await act(async () => releases[0]());
    expect(screen.getByTestId("busy").textContent).toBe("t2");
    act(() => void handle.rows!.run("t1"));
    expect(action).toHaveBeenCalledTimes(3);
  });
});

describe("guardFallThroughClicks", () => {
  // A menu whose item goes away when pressed, over a button: the second click of a double-click on the
  // item lands on the button.
  function setUp() {
    document.body.innerHTML = `<div role="menu"><div role="menuitem">Complete<span>!</span></div></div><button>Under</button><p>text</p>`;
    const pressed: string[] = [];
    document.body.addEventListener("click", (event) => pressed.push((event.target as Element).textContent ?? ""));
    const stop = guardFallThroughClicks(document);
    const click = (el: Element, detail: number) => el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, detail }));
    return { pressed, stop, click, item: document.querySelector('[role="menuitem"]')!, button: document.querySelector("button")! };
  }
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it.each<[string, (s: ReturnType<typeof setUp>) => void, string[]]>([
    [
      "drops the rest of a double-click that fell from a vanished item onto another control",
      (s) => (s.click(s.item, 1), s.item.remove(), s.click(s.button, 2)),
      ["Complete!"],
    ],
    [
      "keeps the second click of a double-click on the control it began on (the control decides)",
      (s) => (s.click(s.button, 1), s.click(s.button, 2)),
      ["Under", "Under"],
    ],
    ["counts a click inside a control as a click on it", (s) => (s.click(s.item, 1), s.click(s.item.querySelector("span")!, 2)), ["Complete!", "!"]],
    ["keeps single clicks on other controls", (s) => (s.click(s.item, 1), s.click(s.button, 1)), ["Complete!", "Under"]],
    ["keeps key presses (no click count) anywhere", (s) => (s.click(s.item, 1), s.click(s.button, 0)), ["Complete!", "Under"]],
  ])("%s", (_, act, expected) => {
    const s = setUp();
    act(s);
    s.stop();
    expect(s.pressed).toEqual(expected);
  });

  it("is gone once taken away", () => {
    const s = setUp();
    s.stop();
    s.click(s.item, 1);
    s.click(s.button, 2);
    expect(s.pressed).toEqual(["Complete!", "Under"]);
  });
});
