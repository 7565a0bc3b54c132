// @vitest-environment jsdom
// The weekly review's Retry: the error box goes once the load starts again, and the focus goes to the
// page's heading instead of being left on the page's body, whether the review then comes or fails again.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ReviewPage } from "@/components/review/ReviewPage";
import { held, ok, releaseInOrder, renderPage, setUpPageTests, signedIn, stubService } from "@/test/harness";

const WEEK = {
  focus_trend: { daily_data: [], peak_day: null },
  strategy_suggestions: [],
  trait_radar: {},
  stuck_reasons: [],
  highlights: [],
  companion_sessions: [],
  achievements: [],
  total_focus_hours: 0,
  tasks_defeated: 0,
};
const failed = { status: 500, body: { detail: "down" } };

describe("ReviewPage", () => {
  setUpPageTests();

  it.each([
    ["the review comes", ok(WEEK)],
    ["it fails again", failed],
  ] as const)(
    "a Retry after a failed load, %s: the focus is on the page's heading",
    async (_, answer) => {
      vi.stubGlobal("matchMedia", () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
      (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__ = () => undefined;
      const again = held(answer);
      stubService({
        ...signedIn({ onboarding_completed: true }),
        "GET /settings/preferences": ok({}),
        "GET /settings/personalization": ok({}),
        "GET /chat/history": ok({ messages: [], has_more: false }),
        "GET /review/journeys/weekly": ok({ has_data: false }),
        // The load at mount (once, strict mode or not) fails.
        "GET /review/weekly": [failed, again],
      });
      renderPage(<ReviewPage />, { url: "/review" });
      const retry = await screen.findByRole("button", { name: "Retry" });
      retry.focus();
      fireEvent.click(retry);
      await again.requested;
      const heading = screen.getByRole("heading", { level: 1, name: "Weekly review" });
      await waitFor(() => expect(document.activeElement).toBe(heading));
      await releaseInOrder([again]);
      if (answer === failed) await screen.findByRole("button", { name: "Retry" });
      else await screen.findByTestId("focus-trend");
      expect(document.activeElement).toBe(heading);
    },
    30_000,
  );

  const withPlan = (title: string, applied = false) => ok({ ...WEEK, strategy_suggestions: [{ id: "p1", title, description: "", is_applied: applied }] });
  const serve = (weekly: Parameters<typeof stubService>[0][string], more: Parameters<typeof stubService>[0] = {}) => {
    vi.stubGlobal("matchMedia", () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
    (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__ = () => undefined;
    return stubService({
      ...signedIn({ onboarding_completed: true }),
      "GET /settings/preferences": ok({}),
      "GET /settings/personalization": ok({}),
      "GET /chat/history": ok({ messages: [], has_more: false }),
      "GET /review/journeys/weekly": ok({ has_data: false }),
      "GET /review/weekly": weekly,
      ...more,
    });
  };

  // Last week is chosen while this week's review is still on its way: last week's is shown, whichever
  // reply comes first.
  it.each([
    ["this week's reply first", [0, 1]],
    ["last week's reply first", [1, 0]],
  ])(
    "a week chosen while another loads, %s: the chosen week shows",
    async (_, order) => {
      const weeks = [held(withPlan("This week's plan")), held(withPlan("Last week's plan"))];
      serve([...weeks]);
      renderPage(<ReviewPage />, { url: "/review" });
      await weeks[0].requested;
      fireEvent.click(await screen.findByRole("button", { name: "Last week" }));
      await weeks[1].requested;
      await releaseInOrder(order.map((index) => weeks[index]));
      expect(await screen.findByText("Last week's plan")).toBeTruthy();
      expect(screen.queryByText("This week's plan")).toBeNull();
    },
    30_000,
  );

  // Applying is sent once for a double-click and a press while it is under way; the review loaded
  // after it shows the strategy applied.
  it("applies once per press and shows the review as it is after", async () => {
    const apply = held(ok({}));
    const service = serve([withPlan("Plan A"), withPlan("Plan A", true)], { "POST /review/strategy-suggestions/apply": apply });
    renderPage(<ReviewPage />, { url: "/review" });
    fireEvent.click(await screen.findByRole("checkbox", { name: /Plan A/ }));
    const button = screen.getByRole("button", { name: "Apply as default strategy" });
    fireEvent.click(button);
    fireEvent.click(button);
    await apply.requested;
    fireEvent.click(screen.getByRole("button", { name: "Applying..." }));
    expect(service.requests.filter((r) => r.method === "POST")).toHaveLength(1);
    await releaseInOrder([apply]);
    await waitFor(() => expect(service.requests.filter((r) => r.method === "GET" && r.path === "/review/weekly")).toHaveLength(2));
    await waitFor(() => expect((screen.getByRole("checkbox", { name: /Plan A/ }) as HTMLInputElement).checked).toBe(true));
  }, 30_000);
});
