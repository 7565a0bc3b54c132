// @vitest-environment jsdom
// The Today page's preference read and its language switch: a read asked before the switch and answered
// after it never brings the old language back, whatever order the replies come in.
// A failed read's notice and its Retry, on the whole page.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useReducer } from "react";
import { describe, expect, it, vi } from "vitest";
import { TodayView } from "@/components/today/TodayView";
import { initialTodayState, todayReducer } from "@/components/today/today-state";
import { useTodayPreferences, useTopbarControls } from "@/components/today/useTodayPreferences";
import { useStoredLocaleSync } from "@/lib/locale/AppLocaleProvider";
import { type Held, held, ok, releaseInOrder, renderPage, setUpPageTests, settle, signedIn, stubEventSource, stubService } from "@/test/harness";

// The page's part of it: the stored language as the page holds it, and the top bar's switch.
function TodayPreferences() {
  const [state, dispatch] = useReducer(todayReducer, initialTodayState);
  useStoredLocaleSync(state.uiLocale);
  const preferences = useTodayPreferences(dispatch, state.variantChosenHere);
  const { changeLocale } = useTopbarControls({ dispatch, requests: preferences.requests, energyMode: null, reloadAllSilently: async () => undefined });
  return (
    <>
      <output aria-label="stored language">{state.uiLocale ?? "none"}</output>
      <output aria-label="entry view">{state.entryPreference ?? "none"}</output>
      <button type="button" onClick={() => void changeLocale("zh-CN")}>
        switch
      </button>
      <button type="button" onClick={() => void preferences.load()}>
        read
      </button>
    </>
  );
}

const before = { ui_locale: "en-US", content_locale: "en-US", today_entry_view_preference: "starter" };
const after = { ...before, ui_locale: "zh-CN", content_locale: "zh-CN" };

describe("Today's preference read and language switch", () => {
  setUpPageTests();

  it.each([
    ["the read answers first", ["read", "write"]],
    ["the switch answers first", ["write", "read"]],
  ] as const)(
    "%s: the new language stays",
    async (_, order) => {
      // The mount's read, then a read under way when the switch is stored: that one is asked again once
      // the switch has answered, and the new read answers with what the service holds after it.
      const reads = [held(ok(before)), held(ok(before))];
      const write = held(ok(after));
      const service = stubService({ "GET /settings/preferences": [...reads, ok(after)], "PATCH /settings/preferences": write });
      renderPage(<TodayPreferences />, { withAuth: false });
      await reads[0].requested;
      await releaseInOrder([reads[0]]);
      fireEvent.click(screen.getByRole("button", { name: "read" }));
      await reads[1].requested;
      fireEvent.click(screen.getByRole("button", { name: "switch" }));
      await write.requested;
      const replies: Record<string, Held> = { read: reads[1], write };
      await releaseInOrder(order.map((which) => replies[which]));
      await settle();
      await waitFor(() => expect(screen.getByRole("status", { name: "stored language" }).textContent).toBe("zh-CN"));
      expect(screen.getByRole("status", { name: "entry view" }).textContent).toBe("starter");
      // The read under way when the switch was sent is asked again, whichever answered first.
      const gets = service.requests.filter((request) => request.method === "GET" && request.path === "/settings/preferences");
      expect(gets).toHaveLength(3);
    },
    30_000,
  );
});

// The notice of a failed preference read and its Retry, on the real page: once the preferences come the
// notice goes and the focus goes to the page's heading; a failure again leaves it on the Retry.
describe("Today's preference notice", () => {
  setUpPageTests();

  it.each([
    ["the preferences come", ok(before), "heading"],
    ["they fail again", { status: 500, body: { detail: "down" } }, "retry"],
  ] as const)(
    "a Retry after a failed read, %s: the focus goes on",
    async (_, answer, target) => {
      vi.stubGlobal("matchMedia", () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
      (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__ = () => undefined;
      stubEventSource();
      const failed = { status: 500, body: { detail: "down" } };
      const again = held(answer);
      const day = { date: "2026-12-17", tasks: [], total: 0, current_mva: null };
      // The reads fail until the Retry, which reads `again`.
      const reads: Array<typeof failed | Held> = [failed];
      stubService({
        ...signedIn({ onboarding_completed: true }),
        "GET /settings/preferences": reads,
        "GET /settings/personalization": ok({}),
        "GET /chat/history": ok({ messages: [], has_more: false }),
        "GET /energy/status": ok({}),
        "GET /energy/mode": ok({ mode: "normal" }),
        "GET /ai/status": ok({}),
        "GET /tasks/today": ok(day),
        "GET /tasks/tomorrow": ok(day),
        "GET /tasks/overdue": ok({ tasks: [], count: 0 }),
      });
      renderPage(<TodayView />, { url: "/today" });
      const notice = await screen.findByRole("alert");
      const retry = within(notice).getByRole("button", { name: "Retry" });
      reads.splice(0, 1, again);
      retry.focus();
      fireEvent.click(retry);
      await again.requested;
      await releaseInOrder([again]);
      if (target === "heading") {
        await waitFor(() => expect(screen.queryByText("Your view preference could not be loaded. Showing the default view.")).toBeNull());
        expect(document.activeElement).toBe(screen.getByRole("heading", { level: 1, name: "Today" }));
      } else {
        expect(document.activeElement).toBe(within(await screen.findByRole("alert")).getByRole("button", { name: "Retry" }));
      }
    },
    30_000,
  );
});
