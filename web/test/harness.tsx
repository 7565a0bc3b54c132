// Renders a component the way a page does: inside the real intl provider (en-US catalog), the theme and
// the auth provider, with the app router's contexts holding a recording router whose replace and push
// change the query the page sees.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { AppRouterContext } from "next/dist/shared/lib/app-router-context.shared-runtime";
import { SearchParamsContext } from "next/dist/shared/lib/hooks-client-context.shared-runtime";
import { type ReactNode, useMemo, useState } from "react";
import { ThemeProvider } from "@/components/theme/ThemeProvider";
import { Toaster } from "@/components/ui/Toaster";
import { AuthProvider } from "@/lib/auth/AuthProvider";
import { AppLocaleProvider } from "@/lib/locale/AppLocaleProvider";
import type { Messages } from "@/lib/locale/messages";
import { RequestsProvider } from "@/lib/requests/provider";
import { RequestStore } from "@/lib/requests/requests";
import enUS from "@/messages/en-US.json";

// Strict mode and the queries' patience are configured for every test in vitest.setup.ts.

export type RouterCall = ["replace" | "push", string] | ["back"];

// One app per test: the pages a test renders (a page opened again included) share its request store, and
// the next test starts from a fresh one.
let appStore = new RequestStore();
beforeEach(() => {
  appStore = new RequestStore();
});

// `locale` and `messages` start the page in another interface language (messages from `loadMessages`).
export function renderPage(
  ui: ReactNode,
  { url = "/", withAuth = true, locale = "en-US", messages = enUS }: { url?: string; withAuth?: boolean; locale?: string; messages?: Messages } = {},
) {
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
          <RequestsProvider store={appStore}>
            <AppLocaleProvider initialLocale={locale} initialMessages={messages}>
              <ThemeProvider>
                {content}
                <Toaster />
              </ThemeProvider>
            </AppLocaleProvider>
          </RequestsProvider>
        </SearchParamsContext.Provider>
      </AppRouterContext.Provider>
    );
  }
  return { ...render(<Harness />), calls };
}

type Answer = { status: number; body?: unknown } | Error;

export const ok = (body?: unknown): Answer => ({ status: 200, body });

// A reply the test holds back: the request is recorded and waits until `release()`; `requested`
// settles once the request has arrived. An aborted request rejects as a real fetch does, and says so
// in `isAborted`.
export type Held = {
  readonly held: true;
  answer: Answer;
  release: () => void;
  requested: Promise<void>;
  isRequested: () => boolean;
  isAborted: () => boolean;
};

type HeldEntry = Held & { gate: Promise<void>; arrive: () => void; abort: () => void };

export function held(answer: Answer): Held {
  let release!: () => void;
  let arrived!: () => void;
  let seen = false;
  let aborted = false;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const requested = new Promise<void>((resolve) => (arrived = resolve));
  const entry: HeldEntry = {
    held: true,
    answer,
    release,
    requested,
    isRequested: () => seen,
    isAborted: () => aborted,
    abort: () => {
      aborted = true;
    },
    gate,
    arrive: () => {
      seen = true;
      arrived();
    },
  };
  return entry;
}

type Entry = Answer | Held;

function abortError() {
  return new DOMException("The operation was aborted.", "AbortError");
}

// A fetch that answers each service path from a table and records the requests it got. A list answers
// its entries in turn and keeps answering the last; a held entry waits for the test's release.
export function serviceFetch(routes: Record<string, Entry | Entry[]>) {
  const requests: Array<{ method: string; path: string; body: unknown }> = [];
  const fetcher = async (input: string | URL, init: RequestInit = {}) => {
    const url = new URL(String(input));
    const path = url.pathname.replace(/^\/api\/v1/, "");
    const method = (init.method ?? "GET").toUpperCase();
    requests.push({ method, path, body: init.body ? JSON.parse(String(init.body)) : undefined });
    const entry = routes[`${method} ${path}`];
    let answer = Array.isArray(entry) ? (entry.length > 1 ? entry.shift() : entry[0]) : entry;
    if (answer && "held" in answer) {
      const hold = answer as HeldEntry;
      hold.arrive();
      const signal = init.signal;
      if (signal?.aborted) {
        hold.abort();
        throw abortError();
      }
      await new Promise<void>((resolve, reject) => {
        const onAbort = () => {
          hold.abort();
          reject(abortError());
        };
        signal?.addEventListener("abort", onAbort, { once: true });
        void hold.gate.then(() => {
          signal?.removeEventListener("abort", onAbort);
          resolve();
        });
      });
      answer = hold.answer;
    }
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

// An event stream that never delivers anything, for pages that listen to the service's notifications.
export function stubEventSource() {
  vi.stubGlobal(
    "EventSource",
    class {
      onerror: (() => void) | null = null;
      addEventListener() {}
      removeEventListener() {}
      close() {}
    },
  );
}

// The set-up of a page test, for the top of its describe block: a stand-in ResizeObserver, console.error
// recorded in `errors` (and kept off the output), and everything undone after each test. A test can then
// check that nothing was logged, React's own warnings included.
export function setUpPageTests() {
  const errors: unknown[][] = [];
  beforeEach(() => {
    errors.length = 0;
    stubResizeObserver();
    vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => {
      errors.push(args);
    });
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
  return { errors };
}

// The page's fetch answers from `routes` (see serviceFetch).
export function stubService(routes: Record<string, Entry | Entry[]>) {
  const service = serviceFetch(routes);
  vi.stubGlobal("fetch", service.fetcher);
  return service;
}

export const signedIn = (user: Record<string, unknown> = {}) => ({ "GET /auth/me": ok({ user: { id: "u1", display_name: "Ada", ...user } }) });

// The local agent's status as the shell reports it: the daemon stopped, or running on a port.
export const localAgentStatus = (running = false) => ({
  daemon_running: running,
  daemon_port: running ? 4100 : null,
  skill_count: 0,
  approval_count: 0,
  capability_profile: "white_collar",
  enabled_capability_packs: [],
  device_configured: false,
  device: null,
  ws_connected: false,
  platform: "linux",
});

// Lets the replies under way and the renders they cause run.
export const settle = () =>
  act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

// Releases held replies in the order given, letting the page settle after each.
export async function releaseInOrder(replies: readonly Held[]) {
  for (const reply of replies) {
    await act(async () => reply.release());
    await settle();
  }
}
