import { describe, expect, it, vi } from "vitest";
import { buildCalendarMirrorEvent, listMirrorableEvents, type MirrorTask, syncCalendarMirror } from "@/lib/native/calendar-mirror";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("@/lib/native/bridge", () => ({ invoke }));
vi.mock("@/lib/native/platform", () => ({
  isNativeShellAvailable: async () => true,
  getNativeShellMobilePlatform: async () => null,
  getNativeShellDesktopPlatform: async () => "linux",
}));

const task = (over: Partial<MirrorTask>): MirrorTask => ({
  id: "t1",
  title: "Plan",
  status: "active",
  scheduled_at: "2026-03-02T09:00:00.000Z",
  estimated_minutes: 25,
  updated_at: "2026-03-01T00:00:00Z",
  ...over,
});

describe("calendar events of tasks", () => {
  it.each([
    ["0 minutes lasts 30", { estimated_minutes: 0 }, "2026-03-02T09:30:00.000Z"],
    ["44.6 minutes lasts 45", { estimated_minutes: 44.6 }, "2026-03-02T09:45:00.000Z"],
    ["no estimate lasts 30", { estimated_minutes: null }, "2026-03-02T09:30:00.000Z"],
  ])("a task of %s", (_name, over, endAt) => {
    const event = buildCalendarMirrorEvent(task(over));
    expect(event?.startAt).toBe("2026-03-02T09:00:00.000Z");
    expect(event?.endAt).toBe(endAt);
  });

  it("writes the notes, the link and a title for an untitled task", () => {
    expect(buildCalendarMirrorEvent(task({ title: "  ", journey_title: "Fitness", description: " Warm up first " }))).toEqual({
      id: "task:t1",
      taskId: "t1",
      title: "Untitled task",
      notes: "Mirrored from Larkspan.\nTask ID: t1\nStatus: active\nEstimated duration: 25 minutes\nJourney: Fitness\n\nWarm up first",
      startAt: "2026-03-02T09:00:00.000Z",
      endAt: "2026-03-02T09:25:00.000Z",
      deepLink: "larkspan://task/t1",
      updatedAt: "2026-03-01T00:00:00Z",
    });
  });

  it.each([["completed"], ["deferred"]])("a %s task is not mirrored, nor an active one without a time", (status) => {
    expect(buildCalendarMirrorEvent(task({ status }))).toBeNull();
    expect(buildCalendarMirrorEvent(task({ scheduled_at: null }))).toBeNull();
    expect(buildCalendarMirrorEvent(task({ scheduled_at: "soon" }))).toBeNull();
  });

  it("reads every page of both statuses and mirrors a task listed under both once, earliest first", async () => {
    const read = vi.fn(async ({ status, offset }: { status: string; offset: number }) => {
      if (status === "active") {
        const page = Array.from({ length: offset === 0 ? 100 : 1 }, (_, i) =>
          task({ id: `a${offset + i}`, scheduled_at: new Date(Date.UTC(2026, 2, 2, 10) + (offset + i) * 60000).toISOString() }),
        );
        return { tasks: page, total: 101 };
      }
      return { tasks: [task({ id: "a5", status: "in_progress", scheduled_at: "2026-03-01T08:00:00.000Z" })], total: 1 };
    });
    const events = await listMirrorableEvents(read);
    expect(read.mock.calls.map(([o]) => [o.status, o.offset])).toEqual([
      ["active", 0],
      ["in_progress", 0],
      ["active", 100],
    ]);
    expect(events).toHaveLength(101);
    expect(events[0]).toMatchObject({ taskId: "a5", notes: expect.stringContaining("Status: in_progress") });
  });
});

it("on this desktop platform a synchronisation sends no plugin command", async () => {
  const read = vi.fn(async () => ({ tasks: [task({})], total: 1 }));
  await syncCalendarMirror(read);
  expect(invoke).not.toHaveBeenCalled();
  expect(read).not.toHaveBeenCalled();
});
