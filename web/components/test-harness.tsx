// Renders a component the way a page does: inside the real intl provider (en-US catalog), the theme and
// the auth provider, with the app router's contexts holding a recording router whose replace and push
// change the query the page sees.
import { configure, render } from "@testing-library/react";
import { vi } from "vitest";
import { AppRouterContext } from "next/dist/shared/lib/app-router-context.shared-runtime";
import { SearchParamsContext } from "next/dist/shared/lib/hooks-client-context.shared-runtime";
import { type ReactNode, useMemo, useState } from "react";
import { ThemeProvider } from "@/components/theme/ThemeProvider";
import { Toaster } from "@/components/ui/Toaster";
import { AuthProvider } from "@/lib/auth/AuthProvider";
import { AppLocaleProvider } from "@/lib/locale/AppLocaleProvider";
import enUS from "@/messages/en-US.json";

// A loaded machine runs every suite at once: give the pages time to answer before a query gives up.
configure({ asyncUtilTimeout: 5000 });

export type RouterCall = ["replace" | "push", string] | ["back"];

export function renderPage(ui: ReactNode, { url = "/", withAuth = true }: { url?: string; withAuth?: boolean } = {}) {
  const calls: RouterCall[] = [];
  window.history.replaceState({}, "", url);
  function Harness() {
    const [search, setSearch] = useState(() => new URLSearchParams(window.location.search));
    const router = useMemo(() => {
      const go = (kind: "replace" | "push") => (href: string) => {
        calls.push([kind, href]);
        const next = new URL(href, window.location.href);
        window.history.replaceState({}, "", `${next.pathname}${next.search}`);
        setSearch(new URLSearchParams(next.search));
      };
      return {
        replace: go("replace"),
        push: go("push"),
        back: () => calls.push(["back"]),
        forward: () => undefined,
        refresh: () => undefined,
        prefetch: () => undefined,
      };
    }, []);
    const content = withAuth ? <AuthProvider>{ui}</AuthProvider> : ui;
    return (
      <AppRouterContext.Provider value={router as never}>
        <SearchParamsContext.Provider value={search}>
          <AppLocaleProvider initialLocale="en-US" initialMessages={enUS}>
            <ThemeProvider>
              {content}
              <Toaster />
            </ThemeProvider>
          </AppLocaleProvider>
        </SearchParamsContext.Provider>
      </AppRouterContext.Provider>
    );
  }
  return { ...render(<Harness />), calls };
}

type Answer = { status: number; body?: unknown } | Error;

// A fetch that answers each service path from a table and records the requests it got.
export function serviceFetch(routes: Record<string, Answer | Answer[]>) {
  const requests: Array<{ method: string; path: string; body: unknown }> = [];
  const fetcher = async (input: string | URL, init: RequestInit = {}) => {
    const url = new URL(String(input));
    const path = url.pathname.replace(/^\/api\/v1/, "");
    const method = (init.method ?? "GET").toUpperCase();
    requests.push({ method, path, body: init.body ? JSON.parse(String(init.body)) : undefined });
    const entry = routes[`${method} ${path}`];
    const answer = Array.isArray(entry) ? (entry.length > 1 ? entry.shift() : entry[0]) : entry;
    if (answer === undefined) return new Response(JSON.stringify({ detail: "not_authenticated" }), { status: 401 });
    if (answer instanceof Error) throw answer;
    return new Response(answer.body === undefined ? null : JSON.stringify(answer.body), { status: answer.status });
  };
  return { fetcher, requests };
}

// jsdom has no ResizeObserver, which positioned popovers and lists observe their anchors with; a test
// that opens one stands in one that never fires (vi.unstubAllGlobals takes it away again).
export function stubResizeObserver() {
  vi.stubGlobal(
    "ResizeObserver",
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
}
