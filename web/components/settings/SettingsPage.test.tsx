// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import SettingsPage from "@/components/settings/SettingsPage";
import { held, ok, renderPage, serviceFetch, settle, stubResizeObserver } from "@/test/harness";

beforeEach(() => {
  stubResizeObserver();
  vi.stubGlobal("matchMedia", () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
  (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__ = () => undefined;
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const page = (name: string) => ok({ settings: { ui_locale: "en-US" }, account: { display_name: name, email: "wren@example.test" }, app_version: "1.0" });

describe("settings page load", () => {
  // Strict mode starts the page's load, cleans it up and starts it again: the two loads overlap, and the
  // reply of the run that was cleaned up is dropped whichever answers last.
  it.each([
    ["the cleaned-up run's reply first", [0, 1]],
    ["the cleaned-up run's reply last", [1, 0]],
  ])(
    "%s: the live run's page is shown",
    async (_, order) => {
      const loads = [held(page("Cleaned up")), held(page("Wren"))];
      const service = serviceFetch({
        "GET /auth/me": ok({ user: { id: "u1", display_name: "Wren" } }),
        "GET /settings": [...loads],
        "GET /settings/personalization": ok(null),
        "GET /settings/preferences": ok({}),
        "GET /chat/history": ok({ messages: [], has_more: false }),
      });
      vi.stubGlobal("fetch", service.fetcher);
      renderPage(<SettingsPage />, { url: "/settings" });
      await Promise.all(loads.map((load) => load.requested));
      for (const index of order) {
        await act(async () => loads[index].release());
        await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
      }
      expect(await screen.findByText("wren@example.test")).toBeTruthy();
      expect(screen.queryByText("Cleaned up")).toBeNull();
      expect(service.requests.filter((r) => r.path === "/settings")).toHaveLength(2);
    },
    30_000,
  );
});

// Preference changes made before the page repaints (presses in one turn); each reply is the whole record
// as the service had it after that change.
describe("preference changes answered out of order", () => {
  const prefs = { ui_locale: "en-US", time_estimation_preference: "normal", notification_enabled: true };
  const mount = (replies: ReturnType<typeof held>[]) => {
    const service = serviceFetch({
      "GET /auth/me": ok({ user: { id: "u1", display_name: "Wren" } }),
      "GET /settings": ok({ settings: prefs, account: { display_name: "Wren", email: "wren@example.test" }, app_version: "1.0" }),
      "GET /settings/personalization": ok(null),
      "GET /settings/preferences": ok(prefs),
      "GET /chat/history": ok({ messages: [], has_more: false }),
      "PATCH /settings/preferences": [...replies],
    });
    vi.stubGlobal("fetch", service.fetcher);
    renderPage(<SettingsPage />, { url: "/settings" });
    return service;
  };
  const estimates = async () => within(await screen.findByRole("radiogroup", { name: "Time estimates" }));

  const failed = () => ({ status: 500, body: { detail: "boom" } });
  // The service carries changes out in the order they reach it: a change of one preference waits for the
  // one under way, so the newest choice is the one stored; a choice replaced while it waited is not sent.
  it.each([
    ["two choices, both answered", ["Generous", "Tight"], [ok, ok], ["conservative", "aggressive"], "Tight"],
    ["two choices, the first failing", ["Generous", "Tight"], [failed, ok], ["conservative", "aggressive"], "Tight"],
    ["three choices, the middle one replaced while it waited", ["Generous", "Normal", "Tight"], [ok, ok], ["conservative", "aggressive"], "Tight"],
    ["back to the first choice while the second waited", ["Generous", "Tight", "Generous"], [ok, ok], ["conservative", "conservative"], "Generous"],
  ] as const)(
    "%s: one change of the preference under way at a time, the newest stored and shown",
    async (_, choices, answers, sentValues, shown) => {
      const values: Record<string, string> = { Generous: "conservative", Normal: "normal", Tight: "aggressive" };
      const replies = sentValues.map((value, index) => held(answers[index]({ ...prefs, time_estimation_preference: value })));
      const service = mount(replies);
      const group = await estimates();
      act(() => {
        for (const choice of choices) fireEvent.click(group.getByRole("radio", { name: choice }));
      });
      const patches = () => service.requests.filter((r) => r.method === "PATCH").map((r) => r.body);
      for (const [index, reply] of replies.entries()) {
        await reply.requested;
        await settle();
        // Nothing else of this preference is on its way while this change is.
        expect(patches()).toEqual(sentValues.slice(0, index + 1).map((value) => ({ time_estimation_preference: value })));
        await act(async () => reply.release());
        await settle();
      }
      expect(patches().map((body) => (body as Record<string, unknown>).time_estimation_preference)).toEqual([...sentValues]);
      expect(values[shown]).toBe(sentValues.at(-1));
      await waitFor(() => expect(group.getByRole("radio", { name: shown }).getAttribute("aria-checked")).toBe("true"));
      expect(screen.getByRole("radiogroup", { name: "Time estimates" }).getAttribute("aria-disabled")).toBeNull();
    },
    30_000,
  );

  it("choices of two preferences: the older one answering last is still shown", async () => {
    const replies = [
      held(ok({ ...prefs, time_estimation_preference: "conservative", notification_enabled: false })),
      held(ok({ ...prefs, notification_enabled: false })),
    ];
    mount(replies);
    const group = await estimates();
    act(() => {
      fireEvent.click(group.getByRole("radio", { name: "Generous" }));
      fireEvent.click(screen.getByRole("switch", { name: "Notifications" }));
    });
    await Promise.all(replies.map((reply) => reply.requested));
    await act(async () => replies[1].release());
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    await act(async () => replies[0].release());
    await waitFor(() => expect(group.getByRole("radio", { name: "Generous" }).getAttribute("aria-checked")).toBe("true"));
    expect(screen.getByRole("switch", { name: "Notifications" }).getAttribute("aria-checked")).toBe("false");
  }, 30_000);
});
