// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { isTaskCompleted, normalizeTaskCompletion } from "@/lib/tasks/completion";
import { isStepShownAtDensity, stepsShownAtDensity } from "@/lib/tasks/depth";
import { isBatchConflict, isLowEnergyMode, type BatchTreeMutateResult } from "@/lib/tasks/day-records";
import { buildTaskPageHref } from "@/lib/tasks/links";
import { consumePageRefreshRequest, requestPageRefresh } from "@/lib/tasks/refresh";

describe("completion rule", () => {
  it.each([
    ["completed, completed_at null", { status: "completed", completed_at: null }, true, "completed"],
    ["in_progress with completed_at", { status: "in_progress", completed_at: "2024-05-01T10:00:00Z" }, false, "in_progress"],
    ["archived with completed_at", { status: "archived", completed_at: "2024-05-01T10:00:00Z" }, true, "archived"],
    ["archived without the key", { status: "archived" }, true, "archived"],
    ["archived with completed_at null", { status: "archived", completed_at: null }, false, "archived"],
    ["unknown status with completed_at", { status: "done", completed_at: "2024-05-01T10:00:00Z" }, true, "completed"],
    ["empty status with completed_at", { status: "", completed_at: "2024-05-01T10:00:00Z" }, true, "completed"],
    ["open display status without the key", { status: "overdue" }, false, "overdue"],
    ["no status and no key", {}, true, "completed"],
  ] as Array<[string, { status?: string; completed_at?: string | null }, boolean, string]>)("%s", (_name, task, completed, statusAfter) => {
    expect(isTaskCompleted(task)).toBe(completed);
    expect(normalizeTaskCompletion(task).status).toBe(statusAfter);
  });

  it("answers false for a missing task and leaves an unchanged task as the same object", () => {
    expect(isTaskCompleted(null)).toBe(false);
    expect(isTaskCompleted(undefined)).toBe(false);
    const open = { status: "active", completed_at: null };
    expect(normalizeTaskCompletion(open)).toBe(open);
    const done = { status: "deferred", completed_at: "x", title: "keep" };
    const normalised = normalizeTaskCompletion({ ...done, status: "mystery" });
    expect(normalised).toEqual({ ...done, status: "completed" });
  });
});

describe("breakdown depth", () => {
  it.each([
    [2, 0, false],
    [2, 1, false],
    [2, 2, true],
    [0, 0, true],
    [1, 2, true],
  ])("min_density %i at depth %i shown: %s", (minDensity, depth, shown) => {
    expect(isStepShownAtDensity({ min_density: minDensity }, depth)).toBe(shown);
  });

  it("filters a list without dropping anything from it", () => {
    const steps = [
      { id: "a", min_density: 0 },
      { id: "b", min_density: 2 },
      { id: "c", min_density: 1 },
    ];
    expect(stepsShownAtDensity(steps, 1).map((s) => s.id)).toEqual(["a", "c"]);
    expect(steps).toHaveLength(3);
  });
});

describe("task page link", () => {
  it.each([
    ["abc", {}, "/task/abc"],
    ["abc", { sourcePage: "inbox", autoDecompose: true }, "/task/abc?from=inbox&autoDecompose=1"],
    ["abc", { sourcePage: "tasks", autoFocusTitle: true }, "/task/abc?from=tasks&autoFocusTitle=1"],
    ["abc", { sourcePage: "tasks", autoFocusTitle: false }, "/task/abc?from=tasks"],
    ["abc", { autoDecompose: true, autoFocusTitle: true, sourcePage: "today" }, "/task/abc?from=today&autoFocusTitle=1&autoDecompose=1"],
  ])("%s %o -> %s", (id, options, href) => {
    expect(buildTaskPageHref(id, options)).toBe(href);
  });
});

describe("page refresh flags", () => {
  it("is taken once", () => {
    window.sessionStorage.clear();
    requestPageRefresh("today");
    expect(window.sessionStorage.getItem("vantel-app-web:refresh:today")).toBe("1");
    expect(consumePageRefreshRequest("today")).toBe(true);
    expect(consumePageRefreshRequest("today")).toBe(false);
    expect(consumePageRefreshRequest("inbox")).toBe(false);
  });

  it("leaves a value other than 1 stored", () => {
    window.sessionStorage.setItem("vantel-app-web:refresh:tasks", "yes");
    expect(consumePageRefreshRequest("tasks")).toBe(false);
    expect(window.sessionStorage.getItem("vantel-app-web:refresh:tasks")).toBe("yes");
  });
});

describe("day replies", () => {
  const snapshot = { today: [], tomorrow: [], timezone: "UTC", server_snapshot_at: "s1" };
  it.each([
    [{ status: "conflict", snapshot, server_snapshot_at: "s1" }, true],
    [{ status: "conflict", snapshot, server_snapshot_at: "s1", conflict: { message: "Changed elsewhere" } }, true],
    [{ status: "applied", snapshot, server_snapshot_at: "s2" }, false],
    [{ status: "whatever", snapshot, server_snapshot_at: "s2" }, false],
  ] as Array<[BatchTreeMutateResult, boolean]>)("batch reply %o", (result, conflict) => {
    expect(isBatchConflict(result)).toBe(conflict);
  });

  it.each([
    [{ mode: "low" }, true],
    [{ mode: "normal" }, false],
    [{ mode: "other" }, false],
    [null, false],
    [undefined, false],
  ])("energy mode %o is low: %s", (reply, low) => expect(isLowEnergyMode(reply)).toBe(low));
});
