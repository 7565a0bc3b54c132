// @vitest-environment jsdom
// Loads that a page abandons: leaving the page, or a newer load of the same thing, calls off the load
// under way, which then shows and logs nothing.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { NotificationDropdown } from "@/components/notifications/NotificationDropdown";
import { OnboardingPage } from "@/components/onboarding/OnboardingPage";
import { TasksPage } from "@/components/tasks/TasksPage";
import { held, ok, renderPage, settle, setUpPageTests, signedIn, stubEventSource, stubService } from "@/test/harness";
import { requestPageRefresh } from "@/lib/tasks/refresh";

// A page whose load can be held: `route` answers each request with a held reply of its own, `newer`
// starts another load of the same thing.
type Row = { name: string; route: string; answer: unknown; routes?: Record<string, unknown>; mount: () => Promise<() => void>; newer?: () => Promise<void> };

const type = (text: string) => fireEvent.change(screen.getByRole("searchbox"), { target: { value: text } });

const ROWS: Row[] = [
  {
    name: "the task lists",
    route: "GET /tasks",
    answer: { tasks: [], total: 0 },
    mount: async () => renderPage(<TasksPage />, { url: "/tasks" }).unmount,
    newer: async () => {
      act(() => requestPageRefresh("tasks"));
    },
  },
  {
    name: "the task search",
    route: "GET /tasks/search",
    answer: { results: [], total: 0 },
    routes: { "GET /tasks": ok({ tasks: [], total: 0 }) },
    mount: async () => {
      const page = renderPage(<TasksPage />, { url: "/tasks" });
      await screen.findByRole("searchbox");
      type("report");
      return page.unmount;
    },
    newer: async () => {
      type("reports");
    },
  },
  {
    name: "the notification drop-down",
    route: "GET /notifications",
    answer: { notifications: [], unread_count: 2 },
    routes: { "GET /settings/preferences": ok({}) },
    mount: async () => {
      stubEventSource();
      return renderPage(<NotificationDropdown onOpenFullList={() => undefined} />, { withAuth: false }).unmount;
    },
    newer: async () => {
      act(() => void window.dispatchEvent(new Event("focus")));
    },
  },
  {
    name: "the onboarding status check",
    route: "GET /onboarding/status",
    answer: { onboarding_completed: false },
    mount: async () => renderPage(<OnboardingPage />, { url: "/onboarding" }).unmount,
  },
];

describe("loads the page abandons", { timeout: 60_000 }, () => {
  const { errors } = setUpPageTests();

  function serve(row: Row) {
    const replies = Array.from({ length: 40 }, () => held(ok(row.answer)));
    stubService({
      ...signedIn({ onboarding_completed: false }),
      "GET /settings/preferences": ok({}),
      "GET /settings/personalization": ok({}),
      "GET /chat/history": ok({ messages: [], has_more: false }),
      ...(row.routes as Record<string, never>),
      // The service's list is used up as it answers; `replies` keeps them all.
      [row.route]: [...replies],
    });
    (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__ = () => undefined;
    vi.stubGlobal("matchMedia", () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
    const asked = () => replies.filter((reply) => reply.isRequested());
    return { replies, asked };
  }

  it.each(ROWS)("$name: leaving the page aborts the load, which shows and logs nothing", async (row) => {
    const { asked } = serve(row);
    const leave = await row.mount();
    await waitFor(() => expect(asked().some((reply) => !reply.isAborted())).toBe(true));
    leave();
    expect(asked().every((reply) => reply.isAborted())).toBe(true);
    await act(async () => asked().forEach((reply) => reply.release()));
    await settle();
    expect(errors).toEqual([]);
  });

  it.each(ROWS.filter((row) => row.newer))("$name: a newer load aborts the older one", async (row) => {
    const { asked } = serve(row);
    await row.mount();
    await waitFor(() => expect(asked().some((reply) => !reply.isAborted())).toBe(true));
    const older = asked();
    await row.newer!();
    await waitFor(() => expect(asked().length).toBeGreaterThan(older.length));
    expect(older.every((reply) => reply.isAborted())).toBe(true);
    expect(asked().some((reply) => !reply.isAborted())).toBe(true);
    await act(async () => asked().forEach((reply) => reply.release()));
    await settle();
    expect(errors).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
