// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import SettingsPage from "@/components/settings/SettingsPage";
import { held, ok, renderPage, serviceFetch, stubResizeObserver } from "@/test/harness";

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

// Two preference changes sent before the page repaints (two presses in one turn), answered in either
// order; each reply is the whole record as the service had it after that change.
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

  it.each([
    ["the newest answers last", [0, 1]],
    ["the newest answers first", [1, 0]],
  ])(
    "two choices of one preference, %s: the newest choice stays",
    async (_, order) => {
      const replies = [held(ok({ ...prefs, time_estimation_preference: "conservative" })), held(ok({ ...prefs, time_estimation_preference: "aggressive" }))];
      const service = mount(replies);
      const group = await estimates();
      act(() => {
        fireEvent.click(group.getByRole("radio", { name: "Generous" }));
        fireEvent.click(group.getByRole("radio", { name: "Tight" }));
      });
      await Promise.all(replies.map((reply) => reply.requested));
      expect(service.requests.filter((r) => r.method === "PATCH").map((r) => r.body)).toEqual([
        { time_estimation_preference: "conservative" },
        { time_estimation_preference: "aggressive" },
      ]);
      for (const index of order) {
        await act(async () => replies[index].release());
        await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
      }
      await waitFor(() => expect(group.getByRole("radio", { name: "Tight" }).getAttribute("aria-checked")).toBe("true"));
      expect(group.getByRole("radio", { name: "Generous" }).getAttribute("aria-checked")).toBe("false");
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
