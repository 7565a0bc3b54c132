// @vitest-environment jsdom
import { act, cleanup, screen } from "@testing-library/react";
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
