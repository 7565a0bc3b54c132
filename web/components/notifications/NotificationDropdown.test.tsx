// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NotificationDropdown } from "@/components/notifications/NotificationDropdown";
import { NotificationModal } from "@/components/notifications/NotificationModal";
import { type Held, held, ok, renderPage, serviceFetch, settle, stubResizeObserver } from "@/test/harness";

// The stream's sources, so a test can deliver a notification at the moment it chooses.
const sources: StreamSource[] = [];
class StreamSource {
  onerror: (() => void) | null = null;
  private readonly listeners = new Map<string, Set<(event: MessageEvent) => void>>();
  closed = false;
  constructor() {
    sources.push(this);
  }
  addEventListener(type: string, listener: (event: MessageEvent) => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)?.add(listener);
  }
  removeEventListener(type: string, listener: (event: MessageEvent) => void) {
    this.listeners.get(type)?.delete(listener);
  }
  close() {
    this.closed = true;
  }
  emit(type: string, data: unknown) {
    for (const listener of this.listeners.get(type) ?? []) listener(new MessageEvent(type, { data: JSON.stringify(data) }));
  }
}

beforeEach(() => {
  sources.length = 0;
  vi.stubGlobal("EventSource", StreamSource);
  stubResizeObserver();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const list = (unread: number) => ok({ notifications: [], unread_count: unread });
const badge = () => screen.queryByTestId("notification-badge")?.textContent ?? "";
const note = (id: string) => ({ id, type: "message", title: `note ${id}`, message: null, is_read: false, payload: {}, created_at: "" });
const deliver = (id: string) => act(() => sources.filter((source) => !source.closed).forEach((source) => source.emit("notification", note(id))));
const unreadShown = () =>
  Array.from(document.querySelectorAll("[data-notification-id]"))
    .filter((row) => row.getAttribute("data-unread") === "true")
    .map((row) => row.getAttribute("data-notification-id"));

describe("notification drop-down", () => {
  // The window's focus and the page showing again often fire together: two list loads overlap, and the
  // newer one's count stays whichever answers last.
  it.each([
    ["older first", [0, 1]],
    ["newer first", [1, 0]],
  ])("two overlapping loads, %s: the newer count stays", async (_, order) => {
    const lists: Array<ReturnType<typeof ok> | Held> = [list(1)];
    const service = serviceFetch({ "GET /notifications": lists, "GET /settings/preferences": ok({}) });
    vi.stubGlobal("fetch", service.fetcher);
    renderPage(<NotificationDropdown onOpenFullList={() => undefined} />, { withAuth: false });
    await waitFor(() => expect(badge()).toBe("1"));

    const loads = [held(list(3)), held(list(7))];
    lists.splice(0, lists.length, ...loads, list(0));
    for (const load of loads) {
      act(() => void window.dispatchEvent(new Event("focus")));
      await load.requested;
    }
    for (const index of order) {
      await act(async () => loads[index].release());
      await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
      // An older count is never shown once a newer load has started.
      expect(badge()).toBe(order.indexOf(1) <= order.indexOf(index) ? "7" : "1");
    }
  });

  // "Mark all read" marks the ids shown at the press: one that arrived before it is marked, one that
  // arrives while the reply is on its way stays unread in the list and in the bell's count, and the
  // service is asked to mark only what was shown. A list load asked meanwhile waits for the read.
  it.each([
    ["without a load", false],
    ["with a list load asked while the read is under way", true],
  ])("marks what was shown at the press; a notification that arrives later stays unread (%s)", async (_, withLoad) => {
    const read = held(ok({ updated: 2 }));
    const routes: Parameters<typeof serviceFetch>[0] = {
      "GET /notifications": ok({ notifications: [note("a")], unread_count: 1 }),
      "GET /settings/preferences": ok({}),
      "POST /notifications/read": read,
    };
    const service = serviceFetch(routes);
    vi.stubGlobal("fetch", service.fetcher);
    renderPage(<NotificationDropdown onOpenFullList={() => undefined} />, { withAuth: false });
    await waitFor(() => expect(badge()).toBe("1"));
    await deliver("before");
    expect(badge()).toBe("2");

    fireEvent.click(screen.getByRole("button", { name: /notifications/i }));
    const panel = await screen.findByRole("dialog");
    const markAll = within(panel).getByRole("button", { name: "Mark all read" });
    fireEvent.click(markAll);
    fireEvent.click(markAll);
    fireEvent.keyDown(markAll, { key: "Enter" });
    await read.requested;
    expect(markAll.getAttribute("aria-busy")).toBe("true");

    await deliver("during");
    const loadsBefore = service.requests.filter((r) => r.method === "GET" && r.path === "/notifications").length;
    if (withLoad) act(() => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(service.requests.filter((r) => r.method === "GET" && r.path === "/notifications")).toHaveLength(loadsBefore);
    expect(badge()).toBe("3");

    // What the service holds once the read is done: the two shown ones read, the later one not.
    routes["GET /notifications"] = ok({
      notifications: [note("during"), { ...note("before"), is_read: true }, { ...note("a"), is_read: true }],
      unread_count: 1,
    });
    await act(async () => read.release());
    await settle();
    await deliver("after");
    const posts = service.requests.filter((r) => r.method === "POST" && r.path === "/notifications/read");
    expect(posts.map((r) => r.body)).toEqual([{ notification_ids: ["before", "a"] }]);
    await waitFor(() => expect(unreadShown().sort()).toEqual(["after", "during"]));
    expect(badge()).toBe("2");
    // The load asked while the read was under way was sent once, after it.
    expect(service.requests.filter((r) => r.method === "GET" && r.path === "/notifications").length).toBe(loadsBefore + (withLoad ? 1 : 0));
  });

  // The full list marks what it shows at the press: a row the search hides stays unread, and a
  // double-click sends once.
  it("the full list marks the rows it shows, once per press", async () => {
    const read = held(ok({ updated: 2 }));
    const service = serviceFetch({
      "GET /notifications": ok({ notifications: [note("a"), { ...note("b"), title: "Other" }, note("c")], unread_count: 3 }),
      "POST /notifications/read": read,
    });
    vi.stubGlobal("fetch", service.fetcher);
    const reads: unknown[] = [];
    renderPage(<NotificationModal isOpen onClose={() => undefined} onRead={(r) => reads.push(r)} />, { withAuth: false });
    const dialog = await screen.findByRole("dialog", { name: "All notifications" });
    await within(dialog).findByText("note a");
    fireEvent.change(within(dialog).getByPlaceholderText("Search notifications..."), { target: { value: "note" } });
    const markAll = within(dialog).getByRole("button", { name: "Mark all read" });
    fireEvent.click(markAll);
    fireEvent.click(markAll);
    await read.requested;
    fireEvent.click(markAll);
    await settle();
    const posts = service.requests.filter((r) => r.method === "POST");
    expect(posts.map((r) => r.body)).toEqual([{ notification_ids: ["a", "c"] }]);
    await act(async () => read.release());
    await waitFor(() => expect(within(dialog).getByText("1 unread")).toBeTruthy());
    fireEvent.change(within(dialog).getByPlaceholderText("Search notifications..."), { target: { value: "" } });
    expect(unreadShown()).toEqual(["b"]);
    expect(reads).toEqual([{ ids: ["a", "c"], marked: 2 }]);
  });
});
