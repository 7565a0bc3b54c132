// @vitest-environment jsdom
// The Today page's controls that create or change something: one request per press, however the presses
// come (a double-click, a press while the first reply is awaited), and the control stays busy in place.
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { TodayView } from "@/components/today/TodayView";
import { held, ok, releaseInOrder, renderPage, setUpPageTests, settle, signedIn, stubEventSource, stubService } from "@/test/harness";

const task = (id: string, title: string) => ({ id, title, status: "active", scheduled_at: null, estimated_minutes: 30, steps: [] });
const day = (tasks: unknown[]) => ({ date: "2026-12-17", tasks, total: tasks.length, current_mva: null });

function today(routes: Record<string, unknown>) {
  vi.stubGlobal("matchMedia", () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
  (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__ = () => undefined;
  stubEventSource();
  const table: Record<string, unknown> = {
    ...signedIn({ onboarding_completed: true }),
    "GET /settings/preferences": ok({ ui_locale: "en-US", content_locale: "en-US", today_entry_view_preference: "default" }),
    "GET /settings/personalization": ok({}),
    "GET /chat/history": ok({ messages: [], has_more: false }),
    "GET /energy/status": ok({}),
    "GET /energy/mode": ok({ mode: "normal" }),
    "GET /ai/status": ok({}),
    "GET /tasks/today": ok(day([task("t1", "Water plants"), task("t2", "Call mum")])),
    "GET /tasks/tomorrow": ok(day([])),
    "GET /tasks/overdue": ok({ tasks: [], count: 0 }),
    ...routes,
  };
  const service = stubService(table as Parameters<typeof stubService>[0]);
  renderPage(<TodayView />, { url: "/today?taskView=timeline" });
  // The answers, to be changed as the test goes on.
  return Object.assign(service, { table });
}

const posts = (service: ReturnType<typeof stubService>, path: string) => service.requests.filter((r) => r.method === "POST" && r.path === path);

describe("Today's writes, one per press", () => {
  setUpPageTests();

  it("adds one task for a double-click and for a press while the first is being created", async () => {
    const created = held(ok({ id: "t9", title: "New task" }));
    const service = today({ "POST /tasks": [created, ok({ id: "t10", title: "New task" })] });
    const add = await screen.findByRole("button", { name: "Add task" });
    fireEvent.click(add);
    fireEvent.click(add);
    await created.requested;
    expect(add.getAttribute("aria-busy")).toBe("true");
    expect(add.getAttribute("aria-disabled")).toBe("true");
    fireEvent.keyDown(add, { key: "Enter" });
    fireEvent.click(add);
    await settle();
    expect(posts(service, "/tasks")).toHaveLength(1);
    await releaseInOrder([created]);
    await waitFor(() => expect(add.getAttribute("aria-busy")).toBeNull());
    expect(posts(service, "/tasks")).toHaveLength(1);
  }, 30_000);

  // The next-step card's snooze: a double-click, two quick Enters, and a press while the reply is held
  // each snooze once; the control stays busy through the day's reload that follows the reply.
  it.each<[string, (button: HTMLElement) => void]>([
    ["a double-click", (b) => (fireEvent.click(b, { detail: 1 }), fireEvent.click(b, { detail: 2 }))],
    ["two Enters", (b) => (fireEvent.keyDown(b, { key: "Enter" }), fireEvent.click(b), fireEvent.keyDown(b, { key: "Enter" }), fireEvent.click(b))],
  ])(
    "snoozes the next step's task once for %s and for a press while its reply is held",
    async (_name, twice) => {
      const withHero = { ...day([task("t1", "Water plants")]), current_mva: task("t1", "Water plants") };
      const snoozed = held(ok({}));
      const reload = held(ok(withHero));
      const service = today({ "GET /tasks/today": ok(withHero), "POST /tasks/t1/snooze": snoozed });
      const snooze = await screen.findByRole("button", { name: "Snooze 30 minutes" });
      await settle();
      service.table["GET /tasks/today"] = reload;
      twice(snooze);
      await snoozed.requested;
      expect(snooze.getAttribute("aria-busy")).toBe("true");
      // A press while held reaches the handler (a dispatched click, as a busy-looking control still gets).
      snooze.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, detail: 1 }));
      await settle();
      expect(posts(service, "/tasks/t1/snooze")).toHaveLength(1);
      await releaseInOrder([snoozed]);
      await reload.requested;
      snooze.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, detail: 1 }));
      await releaseInOrder([reload]);
      await waitFor(() => expect(snooze.getAttribute("aria-busy")).toBeNull());
      expect(posts(service, "/tasks/t1/snooze").map((r) => r.body)).toEqual([{ snooze_minutes: 30 }]);
    },
    30_000,
  );

  it("confirms an arrangement once for a double-click, the button staying in place and busy", async () => {
    const at = (id: string, title: string, time: string) => ({ ...task(id, title), scheduled_at: `2026-12-17T${time}:00Z` });
    const preview = ok({ message: "Ready", preview_tasks: [at("t1", "Water plants", "09:00"), at("t2", "Call mum", "10:00")], suggestions: [] });
    const applied = held(ok({ message: "Done" }));
    const service = today({ "POST /tasks/optimize": [preview, applied] });
    fireEvent.click(await screen.findByRole("button", { name: "Optimize schedule" }));
    const dialog = await screen.findByRole("dialog");
    const confirm = await within(dialog).findByRole("button", { name: "Confirm optimization" });
    confirm.focus();
    fireEvent.click(confirm);
    fireEvent.click(confirm);
    await applied.requested;
    await settle();
    expect(posts(service, "/tasks/optimize")).toHaveLength(2);
    expect(confirm.isConnected).toBe(true);
    expect(confirm.getAttribute("aria-busy")).toBe("true");
    expect(document.activeElement).toBe(confirm);
    await act(async () => applied.release());
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(posts(service, "/tasks/optimize")).toHaveLength(2);
  }, 30_000);
});
