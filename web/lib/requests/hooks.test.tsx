// @vitest-environment jsdom
// The hooks in strict mode (vitest.setup.ts renders strictly): a keyed load shows only its own key's
// result, and an action acts once per press however fast the presses come.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { busyProps, singlePress, useAction, useLoad, useRequests } from "@/lib/requests/hooks";
import { RequestsProvider } from "@/lib/requests/provider";

afterEach(cleanup);

type Held = { key: string; resolve: (value: string) => void; signal: AbortSignal };

function Loader({ held, initial }: { held: Held[]; initial: string }) {
  const [key, setKey] = useState(initial);
  const requests = useRequests();
  const { data, loading } = useLoad(requests, key, (signal) => new Promise<string>((resolve) => held.push({ key, resolve, signal })));
  return (
    <div>
      <output aria-label="shown">{loading ? "loading" : data}</output>
      <button type="button" onClick={() => setKey("b")}>
        to b
      </button>
    </div>
  );
}

describe("useLoad", () => {
  it.each([
    ["the old key's reply comes after the new key's", ["b", "a"]],
    ["the old key's reply comes first", ["a", "b"]],
  ])("shows only the current key's result: %s", async (_, order) => {
    const held: Held[] = [];
    render(
      <RequestsProvider>
        <Loader held={held} initial="a" />
      </RequestsProvider>,
    );
    await waitFor(() => expect(held.filter((entry) => !entry.signal.aborted).map((entry) => entry.key)).toEqual(["a"]));
    fireEvent.click(screen.getByRole("button", { name: "to b" }));
    await waitFor(() => expect(held.filter((entry) => !entry.signal.aborted).map((entry) => entry.key)).toEqual(["b"]));
    for (const key of order) {
      for (const entry of held.filter((candidate) => candidate.key === key)) await act(async () => entry.resolve(`data of ${key}`));
    }
    await waitFor(() => expect(screen.getByLabelText("shown").textContent).toBe("data of b"));
  });
});

function Saver({ sent }: { sent: Array<() => void> }) {
  const save = useAction(() => new Promise<void>((resolve) => sent.push(resolve)));
  return (
    <button type="button" {...busyProps(save.pending)} onClick={() => void save.run()}>
      Save
    </button>
  );
}

describe("useAction", () => {
  it("sends once for a double-click and a press while the reply is pending, and again after it", async () => {
    const sent: Array<() => void> = [];
    render(<Saver sent={sent} />);
    const button = screen.getByRole("button", { name: "Save" });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(sent).toHaveLength(1);
    await waitFor(() => expect(button.getAttribute("aria-disabled")).toBe("true"));
    fireEvent.keyDown(button, { key: "Enter" });
    fireEvent.click(button);
    expect(sent).toHaveLength(1);
    await act(async () => sent[0]());
    await waitFor(() => expect(button.getAttribute("aria-disabled")).toBeNull());
    fireEvent.click(button);
    expect(sent).toHaveLength(2);
  });
});

function QuickSaver({ sent }: { sent: Array<() => void> }) {
  const save = useAction(() => new Promise<void>((resolve) => sent.push(resolve)));
  return (
    <button type="button" {...busyProps(save.pending)} onClick={singlePress(() => void save.run())}>
      Add
    </button>
  );
}

describe("singlePress", () => {
  it("takes no second click of a double-click whose first reply came back in between, but a later press", async () => {
    const sent: Array<() => void> = [];
    render(<QuickSaver sent={sent} />);
    const button = screen.getByRole("button", { name: "Add" });
    fireEvent.click(button, { detail: 1 });
    await act(async () => sent[0]());
    await waitFor(() => expect(button.getAttribute("aria-disabled")).toBeNull());
    fireEvent.click(button, { detail: 2 });
    expect(sent).toHaveLength(1);
    // A key press on the button is a click of detail 0, and always a press.
    fireEvent.click(button, { detail: 0 });
    expect(sent).toHaveLength(2);
  });
});
