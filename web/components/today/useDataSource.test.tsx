// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { held, ok, renderPage, serviceFetch } from "@/test/harness";
import { useDataSource } from "@/components/today/useDataSource";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const read = async () => ((await (await fetch("http://127.0.0.1:5066/api/v1/source")).json()) as { v: string }).v;

function Probe() {
  const source = useDataSource("source", read);
  return (
    <>
      <p data-testid="data">{source.data ?? "none"}</p>
      <p data-testid="loading">{String(source.loading)}</p>
      <button type="button" onClick={() => void source.load()}>
        load
      </button>
      <button type="button" onClick={() => void source.reload()}>
        reload
      </button>
    </>
  );
}

const shown = () => screen.getByTestId("data").textContent;

describe("a Today data source", () => {
  // Three loads overlap (a blocking load, then two silent reloads: the refresh button and a save handed
  // back); whatever order their replies arrive in, the newest one is what stays.
  const orders = [
    [0, 1, 2],
    [0, 2, 1],
    [1, 0, 2],
    [1, 2, 0],
    [2, 0, 1],
    [2, 1, 0],
  ];
  it.each(orders)("replies arriving in the order %i, %i, %i leave the newest", async (...order) => {
    const replies = ["first", "second", "third"].map((v) => held(ok({ v })));
    const service = serviceFetch({ "GET /source": [...replies] });
    vi.stubGlobal("fetch", service.fetcher);
    renderPage(<Probe />, { withAuth: false });
    fireEvent.click(screen.getByRole("button", { name: "load" }));
    await replies[0].requested;
    fireEvent.click(screen.getByRole("button", { name: "reload" }));
    await replies[1].requested;
    fireEvent.click(screen.getByRole("button", { name: "reload" }));
    await replies[2].requested;
    expect(screen.getByTestId("loading").textContent).toBe("true");

    const seen: string[] = [];
    for (const index of order) {
      await act(async () => replies[index].release());
      await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
      seen.push(shown() ?? "");
      // Until the newest has landed the blocking load is not over.
      expect(screen.getByTestId("loading").textContent).toBe(String(!seen.includes("third")));
    }
    // An older reply is never shown, neither before the newest lands nor after it.
    expect(seen).toEqual(order.map((_, i) => (i >= order.indexOf(2) ? "third" : "none")));
  });
});
