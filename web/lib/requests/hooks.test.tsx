// @vitest-environment jsdom
// The hooks in strict mode (vitest.setup.ts renders strictly): a keyed load shows only its own key's
// result.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { useLoad, useRequests } from "@/lib/requests/hooks";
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

// Each load waits for the test to answer it: a value or a failure.
type Answer = { resolve: (value: string) => void; reject: (error: unknown) => void; signal: AbortSignal };

function Reloader({ answers }: { answers: Answer[] }) {
  const requests = useRequests();
  const loaded = useLoad(requests, "k", (signal) => new Promise<string>((resolve, reject) => answers.push({ resolve, reject, signal })));
  const shown = loaded.failed ? "error view" : loaded.data === undefined ? "nothing" : loaded.data;
  return (
    <div>
      <output aria-label="shown">{shown}</output>
      <output aria-label="loading">{String(loaded.loading)}</output>
      <button type="button" onClick={() => void loaded.reload()}>
        reload
      </button>
    </div>
  );
}

describe("useLoad's failure", () => {
  it("is the error view only while nothing of the key is shown: a failed reload keeps what was loaded", async () => {
    const answers: Answer[] = [];
    render(
      <RequestsProvider>
        <Reloader answers={answers} />
      </RequestsProvider>,
    );
    const live = () => answers.filter((entry) => !entry.signal.aborted);
    const answerNext = async (answer: (entry: Answer) => void) => {
      await waitFor(() => expect(live()).toHaveLength(1));
      const [entry] = live();
      answers.splice(answers.indexOf(entry), 1);
      await act(async () => answer(entry));
      await waitFor(() => expect(screen.getByLabelText("loading").textContent).toBe("false"));
    };
    const shown = () => screen.getByLabelText("shown").textContent;

    await answerNext((entry) => entry.reject(new Error("first load refused")));
    expect(shown()).toBe("error view");
    fireEvent.click(screen.getByRole("button", { name: "reload" }));
    await answerNext((entry) => entry.resolve("loaded"));
    expect(shown()).toBe("loaded");
    fireEvent.click(screen.getByRole("button", { name: "reload" }));
    await answerNext((entry) => entry.reject(new Error("reload refused")));
    expect(shown()).toBe("loaded");
    fireEvent.click(screen.getByRole("button", { name: "reload" }));
    await answerNext((entry) => entry.resolve("loaded again"));
    expect(shown()).toBe("loaded again");
  });
});
