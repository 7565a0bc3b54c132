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
  // Strict mode mounts the page, takes the mount back and mounts it again: the page is asked for once,
  // and a failed load is asked again by Retry.
  it("asks once in strict mode; Retry after a failure shows the page", async () => {
    const first = held({ status: 500, body: { detail: "boom" } });
    const service = serviceFetch({
      "GET /auth/me": ok({ user: { id: "u1", display_name: "Wren" } }),
      "GET /settings": [first, page("Wren")],
      "GET /settings/personalization": ok(null),
      "GET /settings/preferences": ok({}),
      "GET /chat/history": ok({ messages: [], has_more: false }),
    });
    vi.stubGlobal("fetch", service.fetcher);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    renderPage(<SettingsPage />, { url: "/settings" });
    await first.requested;
    await settle();
    expect(service.requests.filter((r) => r.path === "/settings")).toHaveLength(1);
    await act(async () => first.release());
    fireEvent.click(await screen.findByRole("button", { name: "Try again" }));
    expect(await screen.findByText("wren@example.test")).toBeTruthy();
    expect(service.requests.filter((r) => r.path === "/settings")).toHaveLength(2);
  }, 30_000);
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
  const cases = [
    ["two choices, both answered", ["Generous", "Tight"], [ok, ok], ["conservative", "aggressive"], "Tight"],
    ["two choices, the first failing", ["Generous", "Tight"], [failed, ok], ["conservative", "aggressive"], "Tight"],
    ["three choices, the middle one replaced while it waited", ["Generous", "Normal", "Tight"], [ok, ok], ["conservative", "aggressive"], "Tight"],
    ["back to the first choice while the second waited", ["Generous", "Tight", "Generous"], [ok, ok], ["conservative", "conservative"], "Generous"],
  ] as const;
  // In one turn (before the page repaints) and in turns of their own (the page repainted between: the
  // group stays usable and a later choice is never dropped).
  it.each((["in one turn", "a turn each"] as const).flatMap((turns) => cases.map(([name, ...rest]) => [`${name}, ${turns}`, ...rest, turns] as const)))(
    "%s: one change of the preferences under way at a time, the newest stored and shown",
    async (_, choices, answers, sentValues, shown, turns) => {
      vi.spyOn(console, "error").mockImplementation(() => undefined);
      const values: Record<string, string> = { Generous: "conservative", Normal: "normal", Tight: "aggressive" };
      const replies = sentValues.map((value, index) => held(answers[index]({ ...prefs, time_estimation_preference: value })));
      const service = mount(replies);
      const group = await estimates();
      if (turns === "in one turn") {
        act(() => {
          for (const choice of choices) fireEvent.click(group.getByRole("radio", { name: choice }));
        });
      } else {
        for (const choice of choices) {
          fireEvent.click(group.getByRole("radio", { name: choice }));
          await settle();
        }
      }
      // The newest choice is shown at once.
      expect(group.getByRole("radio", { name: choices.at(-1) }).getAttribute("aria-checked")).toBe("true");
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

  // Choices of two preferences go one after the other, the second carried by the write after the first;
  // the first's reply (which predates the second choice) never shows the second one undone.
  it("choices of two preferences: sent one after the other, each shown from the press on", async () => {
    const replies = [
      held(ok({ ...prefs, time_estimation_preference: "conservative" })),
      held(ok({ ...prefs, time_estimation_preference: "conservative", notification_enabled: false })),
    ];
    const service = mount(replies);
    const group = await estimates();
    fireEvent.click(group.getByRole("radio", { name: "Generous" }));
    await settle();
    fireEvent.click(screen.getByRole("switch", { name: "Notifications" }));
    await replies[0].requested;
    await settle();
    expect(replies[1].isRequested()).toBe(false);
    const shown = () => [
      group.getByRole("radio", { name: "Generous" }).getAttribute("aria-checked"),
      screen.getByRole("switch", { name: "Notifications" }).getAttribute("aria-checked"),
    ];
    expect(shown()).toEqual(["true", "false"]);
    await act(async () => replies[0].release());
    await replies[1].requested;
    await settle();
    expect(shown()).toEqual(["true", "false"]);
    await act(async () => replies[1].release());
    await settle();
    expect(shown()).toEqual(["true", "false"]);
    expect(service.requests.filter((r) => r.method === "PATCH").map((r) => r.body)).toEqual([
      { time_estimation_preference: "conservative" },
      { notification_enabled: false },
    ]);
  }, 30_000);
});
