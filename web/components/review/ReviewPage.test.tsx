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
        // Strict mode loads twice at mount; both fail.
        "GET /review/weekly": [failed, failed, again],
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
});
