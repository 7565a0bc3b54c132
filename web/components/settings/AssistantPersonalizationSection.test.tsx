// @vitest-environment jsdom
// The assistant section's footer buttons are busy while they save (keeping the focus), and a stored save renders the form
// afresh: the focus goes on to the next control, never to the page's body, and back to the button when
// the save failed.
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import SettingsPage from "@/components/settings/SettingsPage";
import { dismiss } from "@/components/ui/toast-store";
import { held, ok, renderPage, serviceFetch, stubResizeObserver } from "@/test/harness";

const COMPILED = "Ada works in the mornings.";
const stored = (patch: Record<string, unknown> = {}) => ({
  assistant_name: "Wren",
  preferred_user_address: "Ada",
  action_tendency: "balanced",
  assistant_personality: null,
  user_background: "Old notes",
  compiled_user_background: COMPILED,
  background_is_user_edited: true,
  setup_completed: true,
  missing_core_fields: [],
  ...patch,
});

beforeEach(() => {
  stubResizeObserver();
  vi.stubGlobal("matchMedia", () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
  (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__ = () => undefined;
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  act(() => dismiss());
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function mount(reply: ReturnType<typeof held>, personalization = stored()) {
  const service = serviceFetch({
    "GET /auth/me": ok({ user: { id: "u1", display_name: "Ada" } }),
    "GET /settings": ok({ settings: { ui_locale: "en-US" }, account: { display_name: "Ada", email: "ada@example.test" }, app_version: "1.0" }),
    "GET /settings/personalization": ok(personalization),
    "GET /settings/preferences": ok({}),
    "GET /chat/history": ok({ messages: [], has_more: false }),
    "PATCH /settings/personalization": reply,
  });
  vi.stubGlobal("fetch", service.fetcher);
  renderPage(<SettingsPage />, { url: "/settings" });
  await screen.findByText("Your assistant");
  return service;
}

const openTab = (name: string) => {
  const tab = screen.getByRole("tab", { name: new RegExp(`^${name}`) });
  act(() => tab.focus());
  fireEvent.mouseDown(tab);
  fireEvent.keyDown(tab, { key: "Enter" });
};

describe("the assistant section's footer buttons", { timeout: 30_000 }, () => {
  it.each([
    {
      name: "Save, stored: the open tab's first field",
      tab: "Profile",
      press: () => {
        fireEvent.change(screen.getByRole("textbox", { name: "Assistant name" }), { target: { value: "Pip" } });
        return screen.getByRole("button", { name: "Save assistant" });
      },
      answer: ok(stored({ assistant_name: "Pip" })),
      focused: () => screen.getByRole("textbox", { name: "Assistant name" }),
    },
    {
      name: "Save, stored, on the personality tab: the chosen tendency",
      tab: "Personality",
      press: () => {
        fireEvent.change(screen.getByRole("textbox", { name: "Personality" }), { target: { value: "Brief" } });
        return screen.getByRole("button", { name: "Save assistant" });
      },
      answer: ok(stored({ assistant_personality: "Brief" })),
      focused: () => screen.getByRole("radio", { name: /^Balanced/ }),
    },
    {
      name: '"Use this", stored: the background it filled',
      tab: "Background",
      press: () => screen.getByRole("button", { name: "Use this" }),
      answer: ok(stored({ user_background: COMPILED, background_is_user_edited: false })),
      focused: () => screen.getByRole("textbox", { name: /^Background for the assistant/ }),
    },
    {
      name: "Save, refused: the Save button again",
      tab: "Profile",
      press: () => {
        fireEvent.change(screen.getByRole("textbox", { name: "Assistant name" }), { target: { value: "Pip" } });
        return screen.getByRole("button", { name: "Save assistant" });
      },
      answer: { status: 500, body: { detail: "down" } },
      focused: () => screen.getByRole("button", { name: "Save assistant" }),
    },
    {
      name: '"Use this", refused: "Use this" again',
      tab: "Background",
      press: () => screen.getByRole("button", { name: "Use this" }),
      answer: { status: 500, body: { detail: "down" } },
      focused: () => screen.getByRole("button", { name: "Use this" }),
    },
  ])("$name", async ({ tab, press, answer, focused }) => {
    const reply = held(answer);
    await mount(reply);
    openTab(tab);
    const button = press();
    act(() => button.focus());
    fireEvent.click(button);
    await reply.requested;
    await waitFor(() => expect(button.getAttribute("aria-busy")).toBe("true"));
    expect(document.activeElement).toBe(button);
    await act(async () => reply.release());
    await waitFor(() => expect(document.activeElement).toBe(focused()));
    expect(document.activeElement).not.toBe(document.body);
  });

  it("leaves the focus where the user took it while the save was under way", async () => {
    const reply = held(ok(stored({ assistant_name: "Pip" })));
    await mount(reply);
    const name = screen.getByRole("textbox", { name: "Assistant name" });
    fireEvent.change(name, { target: { value: "Pip" } });
    const save = screen.getByRole("button", { name: "Save assistant" });
    act(() => save.focus());
    fireEvent.click(save);
    await reply.requested;
    const elsewhere = screen.getByRole("button", { name: "Delete account" });
    act(() => elsewhere.focus());
    await act(async () => reply.release());
    await waitFor(() => expect(screen.getByRole("button", { name: "Saved" })).toBeTruthy());
    expect(document.activeElement).toBe(elsewhere);
  });
});

describe("the action tendency", { timeout: 30_000 }, () => {
  it("shows nothing chosen while none is stored; the one chosen is what Save sends", async () => {
    const reply = held(ok(stored({ action_tendency: "gentle" })));
    const service = await mount(reply, stored({ action_tendency: null, missing_core_fields: ["action_tendency"], setup_completed: false }));
    openTab("Personality");
    const options = within(screen.getByRole("radiogroup", { name: "Action tendency" })).getAllByRole("radio");
    expect(options.map((option) => option.getAttribute("aria-checked"))).toEqual(["false", "false", "false"]);
    expect(screen.getByRole("button", { name: "Saved" })).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: /^Gentle/ }));
    fireEvent.click(screen.getByRole("button", { name: "Save assistant" }));
    await reply.requested;
    expect(service.requests.find((r) => r.method === "PATCH")?.body).toMatchObject({ action_tendency: "gentle" });
    await act(async () => reply.release());
    await waitFor(() => expect(screen.getByRole("radio", { name: /^Gentle/ }).getAttribute("aria-checked")).toBe("true"));
  });
});
