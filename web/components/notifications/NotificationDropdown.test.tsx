// @vitest-environment jsdom
import { act, cleanup, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NotificationDropdown } from "@/components/notifications/NotificationDropdown";
import { type Held, held, ok, renderPage, serviceFetch, stubEventSource } from "@/test/harness";

beforeEach(() => {
  stubEventSource();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const list = (unread: number) => ok({ notifications: [], unread_count: unread });
const badge = () => screen.queryByTestId("notification-badge")?.textContent ?? "";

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
});
