// @vitest-environment jsdom
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { PathnameContext } from "next/dist/shared/lib/hooks-client-context.shared-runtime";
import { describe, expect, it } from "vitest";
import { TaskDetailPage } from "@/components/task-detail/TaskDetailPage";
import { held, ok, releaseInOrder, renderPage, settle, setUpPageTests, signedIn, stubService } from "@/test/harness";

const step = (done: boolean) => ({
  id: "s1",
  title: "Open the document",
  description: null,
  is_completed: done,
  is_mva: true,
  estimated_minutes: 5,
  min_density: 0,
  order: 0,
  substeps: [],
  ai_quick_actions: null,
  ai_running: false,
});
const task = (title: string, done: boolean) => ({
  id: "t1",
  title,
  description: null,
  status: "active",
  scheduled_at: null,
  estimated_minutes: 30,
  must_do_today: false,
  density: 1,
  steps: [step(done)],
  mva_step_id: "s1",
  is_recurring: false,
  recurrence_cron: null,
  next_run_at: null,
  inbox_item_id: null,
  updated_at: "2026-01-01T00:00:00Z",
});

describe("TaskDetailPage", { timeout: 30_000 }, () => {
  setUpPageTests();

  // Ticking a step reloads the task; the user renames the task while that reload is on its way. A
  // reload asked before the rename and answered after it holds the old title: it is asked again rather
  // than shown, so the new title stays, and the ticked step too.
  it.each<[string, "reload first" | "rename first"]>([
    ["the reload answers before the rename", "reload first"],
    ["the reload answers after the rename", "rename first"],
  ])("keeps a renamed title when a reload asked before the rename answers late: %s", async (_name, order) => {
    const stale = held(ok(task("Write report", true)));
    const rename = held(ok(task("Write the report", true)));
    const table: Record<string, unknown> = {
      ...signedIn({ onboarding_completed: true }),
      "GET /tasks/t1": ok(task("Write report", false)),
      "PATCH /tasks/t1/steps/s1": ok(step(true)),
      "PATCH /tasks/t1": rename,
    };
    stubService(table as never);
    renderPage(
      <PathnameContext.Provider value="/task/t1">
        <TaskDetailPage />
      </PathnameContext.Provider>,
      { url: "/task/t1" },
    );
    const title = await screen.findByRole("textbox", { name: "Task title" });
    await waitFor(() => expect(title).toHaveProperty("value", "Write report"));
    // The next reload is held; one asked after it is answered at once with what the service holds.
    table["GET /tasks/t1"] = [stale, ok(task("Write the report", true))];

    fireEvent.click(screen.getByRole("checkbox", { name: "Mark step complete" }));
    await stale.requested;
    fireEvent.focus(title);
    fireEvent.change(title, { target: { value: "Write the report" } });
    fireEvent.blur(title);
    await rename.requested;
    await releaseInOrder(order === "reload first" ? [stale, rename] : [rename, stale]);

    await waitFor(() => expect(title).toHaveProperty("value", "Write the report"));
    await settle();
    expect(title).toHaveProperty("value", "Write the report");
    expect(screen.getByRole("checkbox", { name: "Mark step incomplete" })).toBeTruthy();
  });
  // A failed load shows its Retry; after the Retry the focus goes to the task's title once it is in, or
  // to the Retry of a new failure, never to the page's body.
  it.each([
    ["the task comes", ok(task("Write report", false)), "title"],
    ["it fails again", { status: 500, body: { detail: "down" } }, "retry"],
  ] as const)("a Retry after a failed load, %s: the focus goes on", async (_, answer, target) => {
    const again = held(answer);
    const failed = { status: 500, body: { detail: "down" } };
    // Strict mode loads twice at mount; both fail.
    const service = stubService({ ...signedIn({ onboarding_completed: true }), "GET /tasks/t1": [failed, failed, again] } as never);
    renderPage(
      <PathnameContext.Provider value="/task/t1">
        <TaskDetailPage />
      </PathnameContext.Provider>,
      { url: "/task/t1" },
    );
    const retry = await screen.findByRole("button", { name: "重试" });
    expect(service.requests.filter((request) => request.path === "/tasks/t1")).toHaveLength(2);
    retry.focus();
    fireEvent.click(retry);
    await again.requested;
    await releaseInOrder([again]);
    const next = target === "title" ? await screen.findByRole("textbox", { name: "Task title" }) : await screen.findByRole("button", { name: "重试" });
    await waitFor(() => expect(document.activeElement).toBe(next));
  });
});
