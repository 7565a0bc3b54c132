// @vitest-environment jsdom
import { act, cleanup, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TasksPage } from "@/components/tasks/TasksPage";
import { type Held, held, ok, renderPage, serviceFetch, stubResizeObserver } from "@/test/harness";
import { requestPageRefresh } from "@/lib/tasks/refresh";

beforeEach(() => {
  stubResizeObserver();
  vi.stubGlobal("matchMedia", () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
  (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__ = () => undefined;
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  sessionStorage.clear();
});

const task = (id: string, title: string) => ({ id, title, status: "scheduled", created_at: "2026-12-01T08:00:00Z", updated_at: "2026-12-01T08:00:00Z" });
// One reload asks for six lists at once; the first (active) carries the task that tells the loads apart.
const reload = (title: string): Held[] => [
  held(ok({ tasks: [task(title, title)], total: 1 })),
  ...Array.from({ length: 5 }, () => held(ok({ tasks: [], total: 0 }))),
];

describe("task list", () => {
  // Two reloads overlap (the refresh flag set twice while the page is shown); whichever answers last, the
  // newer lists stay.
  it.each([
    ["older first", [0, 1]],
    ["newer first", [1, 0]],
  ])(
    "two overlapping reloads, %s: the newer lists stay",
    async (_, order) => {
      const lists: Array<ReturnType<typeof ok> | Held> = [ok({ tasks: [task("start", "Start")], total: 1 })];
      const service = serviceFetch({
        "GET /auth/me": ok({ user: { id: "u1", display_name: "Ada" } }),
        "GET /settings/preferences": ok({}),
        "GET /settings/personalization": ok({}),
        "GET /chat/history": ok({ messages: [], has_more: false }),
        "GET /tasks": lists,
      });
      vi.stubGlobal("fetch", service.fetcher);
      renderPage(<TasksPage />, { url: "/tasks" });
      expect((await screen.findAllByText("Start")).length).toBeGreaterThan(0);

      const loads = [reload("Older"), reload("Newer")];
      lists.splice(0, lists.length, ...loads.flat(), ok({ tasks: [], total: 0 }));
      for (const load of loads) {
        act(() => requestPageRefresh("tasks"));
        await Promise.all(load.map((reply) => reply.requested));
      }
      for (const index of order) {
        await act(async () => loads[index].forEach((reply) => reply.release()));
        await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
        // Once the newer lists are in, an older reply changes nothing.
        if (order.indexOf(1) <= order.indexOf(index)) expect(screen.getAllByText("Newer").length).toBeGreaterThan(0);
        expect(screen.queryAllByText("Older")).toEqual([]);
      }
      await waitFor(() => expect(screen.getAllByText("Newer").length).toBeGreaterThan(0));
    },
    30_000,
  );
});
