// @vitest-environment jsdom
// A task's records: a save pressed twice quickly sends one record, and the list loaded before the save
// never shows over the list after it, whichever reply comes first.
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { JourneyTaskRecordPanel } from "@/components/journeys/JourneyTaskRecordPanel";
import type { Task } from "@/lib/tasks/records";
import { held, ok, renderPage, serviceFetch, settle, setUpPageTests } from "@/test/harness";

const task = { id: "t1", title: "Run", journey_id: "j1", task_type: "action" } as unknown as Task;
const record = { id: "r1", result_status: "completed", numeric_value: null, text_value: "Ran 3k", created_at: "2026-12-17T08:00:00Z" };

describe("JourneyTaskRecordPanel", { timeout: 30_000 }, () => {
  setUpPageTests();

  it.each([
    ["the older list answers first", ["load", "save"]],
    ["the save answers first", ["save", "load"]],
  ])("one record per double press; the list held across the save, %s", async (_, order) => {
    const firstList = held(ok([]));
    const save = held(ok(record));
    const service = serviceFetch({
      "GET /auth/me": ok({ user: { id: "u1", display_name: "Ada" } }),
      "GET /tasks/t1/records": [firstList, ok([record])],
      "POST /tasks/t1/records": save,
      "GET /notifications/native-reminders": ok({ reminders: [] }),
    });
    vi.stubGlobal("fetch", service.fetcher);
    renderPage(<JourneyTaskRecordPanel task={task} />, { url: "/tasks/t1" });
    await firstList.requested;
    fireEvent.click(screen.getByRole("button", { name: "Save record" }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.change(within(dialog).getByLabelText("Note"), { target: { value: "Ran 3k" } });
    const submit = within(dialog).getByRole("button", { name: "Save record" });
    fireEvent.click(submit);
    fireEvent.click(submit);
    await save.requested;
    fireEvent.keyDown(submit, { key: "Enter" });
    fireEvent.submit(submit.closest("form") as HTMLFormElement);
    await settle();
    expect(service.requests.filter((r) => r.method === "POST")).toHaveLength(1);
    for (const step of order) {
      await act(async () => (step === "load" ? firstList : save).release());
      await settle();
    }
    await waitFor(() => expect(screen.getAllByTestId("task-record").map((row) => row.textContent)).toEqual([expect.stringContaining("Ran 3k")]));
    expect(screen.queryByText("No records yet. Start with one honest update for today.")).toBeNull();
  });
});
