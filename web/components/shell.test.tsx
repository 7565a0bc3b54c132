// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellLocaleSync } from "@/app/providers-effects";
import { HistoryBackLink } from "@/components/layout/HistoryBackLink";
import { renderPage, stubResizeObserver } from "@/test/harness";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { resetThemeChoiceForTests, ThemeProvider, useTheme } from "@/components/theme/ThemeProvider";
import { dismiss, toast, useToast } from "@/components/ui/toast-store";
import { useAppLocaleController } from "@/lib/locale/AppLocaleProvider";
import { PRE_AUTH_LOCALE_STORAGE_KEY } from "@/lib/locale/pre-auth";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete (window as unknown as Record<string, unknown>).__LARKSPAN_INTERNALS__;
  document.cookie = "larkspan-ui-locale=; max-age=0; path=/";
  localStorage.clear();
});

describe("theme", () => {
  let dark = false;
  const listeners = new Set<() => void>();
  beforeEach(() => {
    resetThemeChoiceForTests();
    dark = false;
    listeners.clear();
    vi.stubGlobal("matchMedia", () => ({
      get matches() {
        return dark;
      },
      addEventListener: (_: string, fn: () => void) => listeners.add(fn),
      removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
    }));
    document.documentElement.setAttribute("data-theme", "light");
  });

  function Probe() {
    const { theme, effectiveTheme, setTheme } = useTheme();
    return (
      <button type="button" onClick={() => setTheme("light")}>
        {theme}/{effectiveTheme}
      </button>
    );
  }

  const switchSystem = (toDark: boolean) =>
    act(() => {
      dark = toDark;
      listeners.forEach((fn) => fn());
    });

  it.each([
    ["auto", "dark"],
    ["light", "light"],
    [null, "dark"],
  ])("stored %j follows a system switch to dark: data-theme %s", (stored, expected) => {
    if (stored) localStorage.setItem("larkspan-theme", stored);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    switchSystem(true);
    expect(document.documentElement.getAttribute("data-theme")).toBe(expected);
  });

  it("stores a choice and stops following the system", () => {
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    switchSystem(true);
    fireEvent.click(screen.getByRole("button"));
    expect(localStorage.getItem("larkspan-theme")).toBe("light");
    expect(screen.getByRole("button").textContent).toBe("light/light");
    switchSystem(true);
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
  });

  it("outside the provider reads auto and light", () => {
    render(<Probe />);
    expect(screen.getByRole("button").textContent).toBe("auto/light");
  });
});

describe("toast store", () => {
  function List() {
    const { toasts } = useToast();
    return <p>{toasts.map((t) => `${String(t.title)}:${t.open ? "open" : "closed"}`).join(",")}</p>;
  }

  it("keeps the three newest toasts, and dismissing all closes them and removes them 5 s later", () => {
    vi.useFakeTimers();
    render(<List />);
    act(() => {
      for (const title of ["a", "b", "c", "d"]) toast({ title });
    });
    expect(screen.getByText("d:open,c:open,b:open")).toBeTruthy();
    act(() => dismiss());
    expect(screen.getByText("d:closed,c:closed,b:closed")).toBeTruthy();
    act(() => vi.advanceTimersByTime(4999));
    expect(screen.getByText("d:closed,c:closed,b:closed")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole("paragraph").textContent).toBe("");
  });

  it("updates one toast in place", () => {
    render(<List />);
    act(() => {
      const first = toast({ title: "x" });
      toast({ title: "y" });
      first.update({ title: "z" });
    });
    expect(screen.getByText("y:open,z:open")).toBeTruthy();
    act(() => dismiss());
  });
});

describe("HistoryBackLink", () => {
  it.each<[string, number, unknown]>([
    ["/privacy?back=%2Freview", 1, ["replace", "/review"]],
    ["/privacy?back=%2F%2Fevil.test", 2, ["back"]],
    ["/privacy?back=https%3A%2F%2Fevil.test", 1, ["push", "/login"]],
    ["/privacy", 1, ["push", "/login"]],
  ])("on %s with %i history entries goes %j", (url, length, expected) => {
    vi.spyOn(window.history, "length", "get").mockReturnValue(length);
    const { calls } = renderPage(<HistoryBackLink />, { url, withAuth: false });
    fireEvent.click(screen.getByRole("button", { name: "返回上一页" }));
    expect(calls).toEqual([expected]);
  });
});

describe("shell locale sync", () => {
  let invoked: Array<[string, unknown]>;
  beforeEach(() => {
    invoked = [];
    (window as unknown as Record<string, unknown>).__LARKSPAN_INTERNALS__ = {
      invoke: async (cmd: string, args: unknown) => {
        invoked.push([cmd, args]);
        if (cmd === "plugin:os|locale") return "fr_FR.UTF-8";
        return null;
      },
    };
  });

  function Locale() {
    return <p data-testid="locale">{useAppLocaleController().locale}</p>;
  }

  // The locales the shell was told, in order; strict mode runs the effect twice for the first locale,
  // and telling the shell the same locale again changes nothing.
  const told = () =>
    invoked
      .filter(([cmd]) => cmd === "set_shell_locale")
      .map(([, args]) => (args as { locale: string }).locale)
      .filter((locale, i, all) => i === 0 || all[i - 1] !== locale);

  it("adopts a French system locale for someone who never chose one, and tells the shell each locale", async () => {
    renderPage(
      <>
        <ShellLocaleSync />
        <Locale />
      </>,
      { withAuth: false },
    );
    await waitFor(() => expect(screen.getByTestId("locale").textContent).toBe("fr-FR"));
    await waitFor(() => expect(told()).toEqual(["en-US", "fr-FR"]));
    expect(localStorage.getItem(PRE_AUTH_LOCALE_STORAGE_KEY)).toBe("fr-FR");
    expect(document.cookie).toContain("larkspan-ui-locale=fr-FR");
  });

  it.each([
    ["the locale cookie", () => (document.cookie = "larkspan-ui-locale=es-ES; path=/")],
    ["a choice made before sign-in", () => localStorage.setItem(PRE_AUTH_LOCALE_STORAGE_KEY, "es-ES")],
  ])("with %s restores that language instead of adopting the system's", async (_, seed) => {
    seed();
    renderPage(
      <>
        <ShellLocaleSync />
        <Locale />
      </>,
      { withAuth: false },
    );
    await waitFor(() => expect(screen.getByTestId("locale").textContent).toBe("es-ES"));
    await waitFor(() => expect(told()).toEqual(["en-US", "es-ES"]));
    expect(localStorage.getItem(PRE_AUTH_LOCALE_STORAGE_KEY) ?? "es-ES").toBe("es-ES");
  });
});

describe("select", () => {
  it("opens its list beside the trigger, not over it", async () => {
    stubResizeObserver();
    // jsdom has no layout: the list scrolls its chosen item into view
    Element.prototype.scrollIntoView ??= () => undefined;
    render(
      <Select defaultOpen defaultValue="b">
        <SelectTrigger aria-label="Pick">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          <SelectItem value="a">A</SelectItem>
          <SelectItem value="b">B</SelectItem>
        </SelectContent>
      </Select>,
    );
    const list = await screen.findByRole("listbox");
    // the popper placement marks its side; the item-aligned placement covers the trigger and has none
    expect(list.getAttribute("data-side")).toBe("bottom");
  });
});
