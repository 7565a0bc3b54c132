// @vitest-environment jsdom
// A quit with the caret still in a field that saves when it is left: the shell's close handler leaves the
// field, so its save is a write the quit sends and waits for.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useRequests } from "@/lib/requests/hooks";
import { RequestsProvider } from "@/lib/requests/provider";

type Sent = { text: string; answer: () => void };

let sent: Sent[] = [];
const send = (text: string, signal: AbortSignal) =>
  new Promise<void>((resolve, reject) => {
    signal.addEventListener("abort", () => reject(signal.reason));
    sent.push({ text, answer: () => resolve() });
  });

// Saves on leaving: at once from the blur handler, or from the effect of the render the blur causes.
function TitleField({ fromEffect }: { fromEffect: boolean }) {
  const requests = useRequests();
  const [draft, setDraft] = useState<string | null>(null);
  const [left, setLeft] = useState<string | null>(null);
  const save = (text: string) => void requests.write("title", (signal) => send(text, signal));
  useEffect(() => {
    if (left !== null) save(left);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [left]);
  return (
    <input
      aria-label="title"
      value={draft ?? "Old title"}
      onFocus={() => setDraft("Old title")}
      onChange={(event) => setDraft(event.target.value)}
      onBlur={() => {
        if (draft !== null && draft !== "Old title") {
          if (fromEffect) setLeft(draft);
          else save(draft);
        }
        setDraft(null);
      }}
    />
  );
}

// The shell's bridge as far as closing goes: the handlers a quit runs.
let closeHandlers: Array<() => Promise<unknown> | void> = [];
beforeEach(() => {
  closeHandlers = [];
  (window as unknown as Record<string, unknown>).__LARKSPAN__ = {
    window: {
      beforeClose: (handler: () => Promise<unknown> | void) => {
        closeHandlers.push(handler);
        return () => (closeHandlers = closeHandlers.filter((h) => h !== handler));
      },
    },
  };
});
afterEach(() => {
  cleanup();
  delete (window as unknown as Record<string, unknown>).__LARKSPAN__;
});

describe("a quit with the caret in a field that saves when left", () => {
  it.each([
    ["the field's leave handler writes", false],
    ["the render after the leave writes", true],
  ])("sends what was typed and waits for it: %s", async (_name, fromEffect) => {
    sent = [];
    render(
      <RequestsProvider>
        <TitleField fromEffect={fromEffect} />
      </RequestsProvider>,
    );
    const field = screen.getByLabelText("title");
    act(() => field.focus());
    fireEvent.change(field, { target: { value: "New title typed" } });
    expect(document.activeElement).toBe(field);
    expect(closeHandlers).toHaveLength(1);

    let quitDone = false;
    let quitting!: Promise<void>;
    await act(async () => {
      quitting = Promise.all(closeHandlers.map((handler) => handler())).then(() => void (quitDone = true));
      for (let turn = 0; turn < 20 && sent.length === 0; turn++) await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(sent.map((write) => write.text)).toEqual(["New title typed"]);
    expect(quitDone).toBe(false);
    await act(async () => {
      sent[0].answer();
      await quitting;
    });
    expect(quitDone).toBe(true);
  });
});
