// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TasksPage } from "@/components/tasks/TasksPage";
import { type Held, held, ok, releaseInOrder, renderPage, serviceFetch, settle, stubResizeObserver } from "@/test/harness";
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

// "Load more" and Retry never leave the focus on the page's body: the button keeps it while its page
// loads, then it goes on to the first row the page brought, or stays while more remain and nothing new
// came; a Retry hands it to the page's heading.
describe("task list focus", () => {
  const done = (id: string) => ({ ...task(id, `Done ${id}`), status: "completed", completed_at: "2026-12-01T09:00:00Z" });
  // The completed list answers its first page from `first` and the pages after it from `more` (the page
  // asks for six lists at once, twice at mount in strict mode).
  const mount = (
    first: ReturnType<typeof ok>,
    more: Array<ReturnType<typeof ok> | Held> = [],
    others: Array<ReturnType<typeof ok> | Held> = [ok({ tasks: [], total: 0 })],
  ) => {
    const routes = {
      "GET /auth/me": ok({ user: { id: "u1", display_name: "Ada" } }),
      "GET /settings/preferences": ok({}),
      "GET /settings/personalization": ok({}),
      "GET /chat/history": ok({ messages: [], has_more: false }),
      "GET /tasks": others,
    };
    const rest = serviceFetch(routes);
    const firstPage = serviceFetch({ ...routes, "GET /tasks": first });
    const later = serviceFetch({ ...routes, "GET /tasks": more });
    vi.stubGlobal("fetch", (input: string | URL, init?: RequestInit) => {
      const query = new URL(String(input)).searchParams;
      if (query.get("status") !== "completed") return rest.fetcher(input, init);
      return Number(query.get("offset") ?? 0) === 0 ? firstPage.fetcher(input, init) : later.fetcher(input, init);
    });
    renderPage(<TasksPage />, { url: "/tasks" });
  };
  const rowButton = (id: string) => document.querySelector<HTMLElement>(`li[data-task-id="${id}"] button`);

  it.each([
    ["all loaded: the first new row", ok({ tasks: [done("c2"), done("c3")], total: 3 }), ["c2", "c3"]],
    ["more remain: the first new row", ok({ tasks: [done("c2")], total: 5 }), ["c2"]],
    ["more remain, nothing new: the button", ok({ tasks: [done("c1")], total: 5 }), "button"],
    ["the page failed: the button", { status: 500, body: { detail: "down" } }, "button"],
  ] as const)(
    "Load more, %s takes the focus",
    async (_, answer, expected) => {
      const more = held(answer);
      mount(ok({ tasks: [done("c1")], total: Array.isArray(expected) && expected.length === 2 ? 3 : 5 }), [more]);
      fireEvent.click(await screen.findByRole("button", { name: /^Completed/, expanded: false }));
      const button = await screen.findByRole("button", { name: "Load more Completed" });
      button.focus();
      fireEvent.click(button);
      await more.requested;
      await settle();
      // While the page loads, the button keeps the focus and says it is busy.
      expect(document.activeElement).toBe(screen.getByRole("button", { name: "Loading more Completed..." }));
      await releaseInOrder([more]);
      if (expected === "button") {
        await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Load more Completed" })));
      } else {
        const rows = screen.getAllByTestId("timeline-row").filter((row) => expected.includes(row.dataset.taskId as never));
        await waitFor(() => expect(document.activeElement).toBe(rowButton(rows[0].dataset.taskId!)));
      }
      expect(document.activeElement).not.toBe(document.body);
    },
    30_000,
  );

  it.each([
    ["the lists come", ok({ tasks: [task("t1", "Back again")], total: 1 })],
    ["the lists fail again", { status: 500, body: { detail: "down" } }],
  ] as const)(
    "Retry after a failed reload, %s: the focus is on the page's heading",
    async (_, answer) => {
      const again = held(answer);
      const others: Array<ReturnType<typeof ok> | Held> = [ok({ tasks: [task("t0", "First")], total: 1 })];
      mount(ok({ tasks: [], total: 0 }), [], others);
      expect((await screen.findAllByText("First")).length).toBeGreaterThan(0);
      others.splice(0, others.length, { status: 500, body: { detail: "down" } });
      act(() => requestPageRefresh("tasks"));
      const retry = await screen.findByRole("button", { name: "Retry" });
      others.splice(0, others.length, again, ok({ tasks: [], total: 0 }));
      retry.focus();
      fireEvent.click(retry);
      const heading = screen.getByRole("heading", { level: 1 });
      await waitFor(() => expect(document.activeElement).toBe(heading));
      await releaseInOrder([again]);
      expect(document.activeElement).toBe(heading);
    },
    30_000,
  );
});
