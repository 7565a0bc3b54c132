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
