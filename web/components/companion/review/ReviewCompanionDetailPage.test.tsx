// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { PathnameContext } from "next/dist/shared/lib/hooks-client-context.shared-runtime";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ReviewCompanionDetailPage } from "@/components/companion/review/ReviewCompanionDetailPage";
import { held, ok, releaseInOrder, renderPage, serviceFetch } from "@/test/harness";

const ME = { "GET /auth/me": ok({ user: { id: "u1", display_name: "Ada", onboarding_completed: true } }) };
const DETAIL_PATH = "GET /companion/sessions/s1/linked-messages";

function mount(routes: Parameters<typeof serviceFetch>[0]) {
  const service = serviceFetch({ ...ME, ...routes });
  const signals: Array<AbortSignal | undefined> = [];
  vi.stubGlobal("fetch", (input: string | URL, init: RequestInit = {}) => {
    if (String(input).includes("/linked-messages")) signals.push(init.signal ?? undefined);
    return service.fetcher(input, init);
  });
  const page = renderPage(
    <PathnameContext.Provider value="/review/companion/s1">
      <ReviewCompanionDetailPage />
    </PathnameContext.Provider>,
    { url: "/review/companion/s1" },
  );
  return { ...page, signals };
}

describe("ReviewCompanionDetailPage", { timeout: 30_000 }, () => {
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it("leaving the page while the detail loads cancels the load, and its late failure is shown nowhere", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const detail = held({ status: 500, body: { detail: "down" } });
    const page = mount({ [DETAIL_PATH]: detail });
    await waitFor(() => expect(detail.isRequested()).toBe(true));
    page.unmount();
    expect(page.signals.length).toBeGreaterThan(0);
    expect(page.signals.every((signal) => signal?.aborted)).toBe(true);
    await act(async () => detail.release());
    expect(errors.mock.calls.filter(([text]) => String(text).startsWith("Failed to load companion session detail"))).toEqual([]);
  });

  it("a failed load shows its error, and the retry replaces it with the session", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    mount({
      [DETAIL_PATH]: [
        { status: 500, body: { detail: "down" } },
        ok({ session: { id: "s1", mode: "interactive", status: "completed" }, events: [], summaries: [], message_links: [] }),
      ],
    });
    fireEvent.click(await screen.findByRole("button", { name: "Retry" }));
    expect(await screen.findByText("Companion session detail")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
  });

  // After a Retry the focus goes to the session's heading once it is in, or to the Retry of a new
  // failure: it is not left on the page's body.
  it.each([
    ["the session comes", ok({ session: { id: "s1", mode: "interactive", status: "completed" }, events: [], summaries: [], message_links: [] }), "heading"],
    ["it fails again", { status: 500, body: { detail: "down" } }, "retry"],
  ] as const)("a Retry after a failed load, %s: the focus goes on", async (_, answer, target) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const again = held(answer);
    const failed = { status: 500, body: { detail: "down" } };
    mount({ [DETAIL_PATH]: [failed, again] });
    const retry = await screen.findByRole("button", { name: "Retry" });
    retry.focus();
    fireEvent.click(retry);
    await again.requested;
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
    await releaseInOrder([again]);
    const next =
      target === "heading"
        ? await screen.findByRole("heading", { level: 1, name: "Companion session detail" })
        : await screen.findByRole("button", { name: "Retry" });
    await waitFor(() => expect(document.activeElement).toBe(next));
  });
});
