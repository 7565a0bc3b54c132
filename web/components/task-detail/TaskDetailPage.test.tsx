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
    // Strict mode's rehearsal of the mount sends nothing: one load, which fails.
    const service = stubService({ ...signedIn({ onboarding_completed: true }), "GET /tasks/t1": [failed, again] } as never);
    renderPage(
      <PathnameContext.Provider value="/task/t1">
        <TaskDetailPage />
      </PathnameContext.Provider>,
      { url: "/task/t1" },
    );
    const retry = await screen.findByRole("button", { name: "重试" });
    expect(service.requests.filter((request) => request.path === "/tasks/t1")).toHaveLength(1);
    retry.focus();
    fireEvent.click(retry);
    await again.requested;
    await releaseInOrder([again]);
    const next = target === "title" ? await screen.findByRole("textbox", { name: "Task title" }) : await screen.findByRole("button", { name: "重试" });
    await waitFor(() => expect(document.activeElement).toBe(next));
  });

  const openTask = async (table: Record<string, unknown>, url = "/task/t1") => {
    const service = stubService({ ...signedIn({ onboarding_completed: true }), "GET /tasks/t1": ok(task("Write report", false)), ...table } as never);
    const view = renderPage(
      <PathnameContext.Provider value="/task/t1">
        <TaskDetailPage />
      </PathnameContext.Provider>,
      { url },
    );
    const title = await screen.findByRole("textbox", { name: "Task title" });
    await waitFor(() => expect(title).toHaveProperty("value", "Write report"));
    const rename = (text: string) => {
      fireEvent.focus(title);
      fireEvent.change(title, { target: { value: text } });
      fireEvent.blur(title);
    };
    const typeStep = (text: string) => {
      fireEvent.click(screen.getByRole("button", { name: "Add another step" }));
      const field = screen.getByRole("textbox", { name: "Type a step name..." });
      fireEvent.change(field, { target: { value: text } });
      fireEvent.keyDown(field, { key: "Enter" });
      return field;
    };
    const stepIds = () => Array.from(view.container.querySelectorAll("li[data-step-id]"), (li) => li.getAttribute("data-step-id"));
    return { service, title, rename, typeStep, stepIds };
  };
  const added = { ...step(false), id: "s2", title: "Find the template", is_mva: false, order: 1 };

  // A step added and the title renamed at once: the rename's reply already holds the step, and the
  // step's own reply is the same step again. Whichever was pressed first and whichever reply the test
  // lets go first, the step is shown once, and deleting it deletes that one step.
  it.each([
    ["step first, replies in order", "step", "in order"],
    ["step first, newer reply let go first", "step", "reversed"],
    ["rename first, replies in order", "rename", "in order"],
    ["rename first, newer reply let go first", "rename", "reversed"],
  ] as const)("shows a step added during a rename once: %s", async (_name, first, order) => {
    const addReply = held(ok(added));
    const renameReply = held(ok({ ...task("Write the report", false), steps: [step(false), added] }));
    const { service, rename, typeStep, stepIds, title } = await openTask({
      "POST /tasks/t1/steps": addReply,
      "PATCH /tasks/t1": renameReply,
      "DELETE /tasks/t1/steps/s2": { status: 204 },
    });
    if (first === "step") {
      typeStep("Find the template");
      await addReply.requested;
      rename("Write the report");
    } else {
      rename("Write the report");
      await renameReply.requested;
      typeStep("Find the template");
    }
    const [a, b] = first === "step" ? [addReply, renameReply] : [renameReply, addReply];
    await releaseInOrder(order === "in order" ? [a, b] : [b, a]);
    await waitFor(() => expect(stepIds()).toEqual(["s1", "s2"]));
    await settle();
    expect(stepIds()).toEqual(["s1", "s2"]);
    expect(title).toHaveProperty("value", "Write the report");
    fireEvent.click(screen.getAllByRole("button", { name: "Delete step" })[1]);
    await settle();
    await waitFor(() => expect(stepIds()).toEqual(["s1"]));
    expect(service.requests.filter((r) => r.method === "DELETE").map((r) => r.path)).toEqual(["/tasks/t1/steps/s2"]);
  });

  // Two renames of one task: the second is sent only after the first has answered, so the service
  // ends with the newer title whatever the network does, and the page shows it.
  it("sends two renames of one task one after the other and keeps the newer", async () => {
    const first = held(ok(task("Write the report", false)));
    const second = held(ok(task("Write the final report", false)));
    const { service, rename, title } = await openTask({ "PATCH /tasks/t1": [first, second] });
    rename("Write the report");
    await first.requested;
    rename("Write the final report");
    second.release();
    await settle();
    expect(second.isRequested()).toBe(false);
    first.release();
    await waitFor(() => expect(second.isRequested()).toBe(true));
    await settle();
    expect(title).toHaveProperty("value", "Write the final report");
    expect(service.requests.filter((r) => r.method === "PATCH").map((r) => (r.body as { title: string }).title)).toEqual([
      "Write the report",
      "Write the final report",
    ]);
  });

  // The task was deleted elsewhere: adding a step says so in the interface's language, and the typed
  // step stays in its field.
  it("says a task deleted elsewhere is gone and keeps the typed step", async () => {
    const { typeStep } = await openTask({ "POST /tasks/t1/steps": { status: 404, body: { detail: "task_not_found" } } });
    const field = typeStep("Find the template");
    expect(await screen.findByText("This task was deleted elsewhere, so this change was not saved. What you typed is still here.")).toBeTruthy();
    expect(field).toHaveProperty("value", "Find the template");
    expect(screen.getByRole("textbox", { name: "Task title" })).toBeTruthy();
  });

  // A step's rename refused because something was deleted elsewhere: the notice names what is gone (the
  // step, while its task still exists, or the task), and the typed wording stays.
  it.each<[string, string, string]>([
    ["the step is gone", "step_not_found", "This step was deleted elsewhere, so this change was not saved. What you typed is still here."],
    ["the task is gone", "task_not_found", "This task was deleted elsewhere, so this change was not saved. What you typed is still here."],
  ])("says what is gone when a step's rename is refused: %s", async (_name, code, notice) => {
    await openTask({ "PATCH /tasks/t1/steps/s1": { status: 404, body: { detail: code } } });
    const field = screen.getByRole("textbox", { name: "Step title" });
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "Open the shared document" } });
    fireEvent.blur(field);
    expect(await screen.findByText(notice)).toBeTruthy();
    expect(field).toHaveProperty("value", "Open the shared document");
  });

  // Coming from Today, the footer carries the page's fixed texts; a double-click on it confirms once.
  it("labels the footer from Today with its fixed texts and confirms once for a double-click", async () => {
    const confirm = held(ok({ ...task("Write report", false), status: "in_progress" }));
    const { service } = await openTask({ "PATCH /tasks/t1": confirm }, "/task/t1?from=today");
    expect(screen.getByRole("button", { name: "更新日程" })).toBeTruthy();
    const next = screen.getByRole("button", { name: "继续下一步" });
    fireEvent.click(next);
    fireEvent.click(next);
    await confirm.requested;
    fireEvent.click(next);
    confirm.release();
    await settle();
    expect(service.requests.filter((r) => r.method === "PATCH")).toHaveLength(1);
  });

  // A rename the service refuses: the typed title stays on screen, the page says why (the task gone, or
  // the save failed), and a later reload asked by nothing brings back no older title.
  it.each<[string, { status: number; body: unknown }, string]>([
    [
      "the task is gone",
      { status: 404, body: { detail: "task_not_found" } },
      "This task was deleted elsewhere, so this change was not saved. What you typed is still here.",
    ],
    ["the service fails", { status: 500, body: { detail: "internal_error" } }, "Could not save this change. Please try again."],
  ])("keeps a refused rename on screen: %s", async (_name, refusal, notice) => {
    const { service, title, rename } = await openTask({ "PATCH /tasks/t1": refusal });
    rename("Write the whole report");
    await waitFor(() => expect(screen.getByText(notice)).toBeTruthy());
    await settle();
    expect(title).toHaveProperty("value", "Write the whole report");
    expect(service.requests.filter((r) => r.method === "GET" && r.path === "/tasks/t1")).toHaveLength(1);
  });
});
