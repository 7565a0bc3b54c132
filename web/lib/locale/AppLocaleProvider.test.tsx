// @vitest-environment jsdom
import { act, cleanup, configure, render, screen, waitFor } from "@testing-library/react";
import { useTranslations } from "next-intl";
import { useEffect, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import enUS from "@/messages/en-US.json";
import * as messagesModule from "@/lib/locale/messages";
import { AppLocaleProvider, type AppLocaleController, useAppLocaleController, useStoredLocaleSync } from "@/lib/locale/AppLocaleProvider";
import { RequestStore } from "@/lib/requests/requests";
import { RequestsProvider } from "@/lib/requests/provider";

// The real loader, wrapped so a test can hold one catalog load back.
vi.mock("@/lib/locale/messages", async (importOriginal) => {
  const real = await importOriginal<typeof import("@/lib/locale/messages")>();
  return { ...real, loadMessages: vi.fn(real.loadMessages) };
});

// A catalog is loaded on first use: on a loaded machine that can take longer than waitFor's second.
configure({ asyncUtilTimeout: 5000 });

let controller: AppLocaleController | null = null;
let setStored: (value: string | null) => void = () => undefined;

function expose(c: AppLocaleController) {
  controller = c;
}

function exposeSetter(set: (value: string | null) => void) {
  setStored = set;
}

function Probe() {
  const current = useAppLocaleController();
  useEffect(() => expose(current));
  const t = useTranslations("AuthLogin");
  return (
    <p>
      {current.locale}|{t("errors.fallback")}|{t("submit")}
    </p>
  );
}

function StoredSync() {
  const [stored, setStoredState] = useState<string | null>(null);
  useEffect(() => exposeSetter(setStoredState), []);
  useStoredLocaleSync(stored);
  return null;
}

function renderProvider() {
  return render(
    <RequestsProvider>
      <AppLocaleProvider initialLocale="en-US" initialMessages={enUS}>
        <Probe />
        <StoredSync />
      </AppLocaleProvider>
    </RequestsProvider>,
  );
}

afterEach(() => {
  cleanup();
  document.cookie = "larkspan-ui-locale=; max-age=0; path=/";
});

describe("AppLocaleProvider", () => {
  it("switches to French with the English texts French lacks, and rewrites only the cookie for the same locale", async () => {
    renderProvider();
    expect(screen.getByText("en-US|Login failed. Please try again later.|Log in")).toBeTruthy();
    await act(() => controller!.setLocale("fr"));
    await waitFor(() => expect(screen.getByText("fr-FR|Login failed. Please try again later.|Se connecter")).toBeTruthy());

    document.cookie = "larkspan-ui-locale=; max-age=0; path=/";
    await act(() => controller!.setLocale("fr-FR"));
    expect(document.cookie).toContain("larkspan-ui-locale=fr-FR");
    expect(controller!.locale).toBe("fr-FR");
    expect(controller!.isPending).toBe(false);
  });

  it("applies a stored preference once, so the user's own later choice stays", async () => {
    renderProvider();
    act(() => setStored("es-ES"));
    await waitFor(() => expect(controller!.locale).toBe("es-ES"));
    await act(() => controller!.setLocale("en-US"));
    await waitFor(() => expect(controller!.locale).toBe("en-US"));
    act(() => setStored("es-ES"));
    await act(async () => undefined);
    expect(controller!.locale).toBe("en-US");
  });

  it("keeps the latest choice when an earlier choice's catalog arrives last", async () => {
    renderProvider();
    const load = vi.mocked(messagesModule.loadMessages);
    const real = load.getMockImplementation()!;
    let releaseFrench: () => void = () => undefined;
    load.mockImplementationOnce((locale) => new Promise((resolve) => (releaseFrench = () => resolve(real(locale)))));
    let french: Promise<void> = Promise.resolve();
    act(() => {
      french = controller!.setLocale("fr-FR");
    });
    await act(() => controller!.setLocale("zh-CN"));
    await waitFor(() => expect(controller!.locale).toBe("zh-CN"));
    await act(async () => {
      releaseFrench();
      await french;
    });
    expect(controller!.locale).toBe("zh-CN");
    expect(controller!.isPending).toBe(false);
    expect(document.cookie).toContain("larkspan-ui-locale=zh-CN");
  });

  it("keeps the page's lang and dir on the interface locale, through a switch and a failed switch", async () => {
    document.documentElement.lang = "en-US";
    renderProvider();
    expect(document.documentElement.lang).toBe("en-US");
    await act(() => controller!.setLocale("zh"));
    await waitFor(() => expect(document.documentElement.lang).toBe("zh-CN"));
    expect(document.documentElement.dir).toBe("ltr");
    vi.mocked(messagesModule.loadMessages).mockRejectedValueOnce(new Error("catalog_failed"));
    await act(() => controller!.setLocale("es-ES").catch(() => undefined));
    expect(controller!.locale).toBe("zh-CN");
    expect(document.documentElement.lang).toBe("zh-CN");
    await act(() => controller!.setLocale("en-US"));
    await waitFor(() => expect(document.documentElement.lang).toBe("en-US"));
  });

  // A route refresh (the settings page does one after signing out) renders the layout again, handing the
  // same catalog as a new object: the user's language stays. A catalog that really differs resets it.
  it.each<[string, () => typeof enUS, string]>([
    ["the same catalog again, as a refresh hands it", () => structuredClone(enUS), "fr-FR|Login failed. Please try again later.|Se connecter"],
    [
      "another catalog",
      () => ({ ...structuredClone(enUS), AuthLogin: { ...enUS.AuthLogin, submit: "Sign in" } }),
      "en-US|Login failed. Please try again later.|Sign in",
    ],
  ])("after a switch to French, new initial props of %s", async (_name, next, shown) => {
    const store = new RequestStore();
    const view = (messages: typeof enUS) => (
      <RequestsProvider store={store}>
        <AppLocaleProvider initialLocale="en-US" initialMessages={messages}>
          <Probe />
        </AppLocaleProvider>
      </RequestsProvider>
    );
    const { rerender } = render(view(enUS));
    await act(() => controller!.setLocale("fr-FR"));
    await waitFor(() => expect(screen.getByText("fr-FR|Login failed. Please try again later.|Se connecter")).toBeTruthy());
    rerender(view(next()));
    await waitFor(() => expect(screen.getByText(shown)).toBeTruthy());
  });

  it("refuses use outside the provider", () => {
    const Outside = () => {
      useAppLocaleController();
      return null;
    };
    expect(() => render(<Outside />)).toThrow("useAppLocaleController must be used inside AppLocaleProvider");
  });
});
