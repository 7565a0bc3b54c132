import { describe, expect, it } from "vitest";
import {
  type AppNotification,
  badgeText,
  dropdownLoaded,
  dropdownReceived,
  emptyDropdown,
  filterNotifications,
  markIdsRead,
  markOneRead,
  modalFirstPage,
  modalLoadedItems,
  modalNextStep,
  modalPageItems,
  modalPageLoaded,
  modalPrevious,
  modalShowNext,
  relativeTime,
  reminderDelivery,
  toNotificationList,
  typeLabelKey,
  typesInOrder,
} from "@/lib/notifications/rules";

const note = (id: string, fields: Partial<AppNotification> = {}): AppNotification => ({
  id,
  type: "message",
  title: `title ${id}`,
  message: null,
  is_read: false,
  payload: {},
  created_at: "2026-12-14T10:00:00.000Z",
  ...fields,
});

const NOW = Date.parse("2026-12-14T12:00:00.000Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const MIN = 60_000;

describe("relative time", () => {
  it.each([
    ["unreadable", "yesterday-ish", "en-US", null],
    ["empty", "", "en-US", null],
    ["30 seconds", ago(30_000), "en-US", { key: "justNow" }],
    ["in the future", ago(-5 * MIN), "en-US", { key: "justNow" }],
    ["1 minute", ago(MIN), "en-US", { key: "minutesAgo", count: 1 }],
    ["59 minutes 59 seconds", ago(60 * MIN - 1000), "en-US", { key: "minutesAgo", count: 59 }],
    ["90 minutes", ago(90 * MIN), "en-US", { key: "hoursAgo", count: 1 }],
    ["23 hours 59 minutes", ago(24 * 60 * MIN - MIN), "en-US", { key: "hoursAgo", count: 23 }],
    ["6 days 23 hours", ago(7 * 24 * 60 * MIN - 60 * MIN), "en-US", { key: "daysAgo", count: 6 }],
    ["8 days", ago(8 * 24 * 60 * MIN), "en-US", { key: "date", text: "Dec 6" }],
    ["8 days, zh-CN", ago(8 * 24 * 60 * MIN), "zh-CN", { key: "date", text: "12月6日" }],
  ])("%s", (_name, createdAt, locale, expected) => {
    expect(relativeTime(createdAt, NOW, locale)).toEqual(expected);
  });
});

describe("drop-down list and unread count", () => {
  type Step = ["load", AppNotification[], number] | ["stream", AppNotification] | ["read", string] | ["readIds", string[], number];
  const run = (steps: Step[]) => {
    let state = emptyDropdown;
    const raised: string[] = [];
    for (const step of steps) {
      if (step[0] === "load") state = dropdownLoaded(state, step[1], step[2]);
      else if (step[0] === "read") state = markOneRead(state, step[1]);
      else if (step[0] === "readIds") state = markIdsRead(state, step[1], step[2]);
      else {
        const result = dropdownReceived(state, step[1]);
        state = result.state;
        if (result.raise) raised.push(step[1].id);
      }
    }
    return { ids: state.items.map((n) => n.id), count: state.unreadCount, raised };
  };

  it.each<[string, Step[], { ids: string[]; count: number; raised: string[] }]>([
    [
      "a new unread one goes on top and counts",
      [
        ["load", [note("a")], 1],
        ["stream", note("b")],
      ],
      { ids: ["b", "a"], count: 2, raised: [] },
    ],
    [
      "a read one is listed but not counted",
      [
        ["load", [], 0],
        ["stream", note("b", { is_read: true })],
      ],
      { ids: ["b"], count: 0, raised: [] },
    ],
    [
      "the same one twice on the stream counts once",
      [
        ["stream", note("b")],
        ["stream", note("b")],
      ],
      { ids: ["b"], count: 1, raised: [] },
    ],
    [
      "one the load already listed is not counted again",
      [
        ["load", [note("a"), note("b")], 2],
        ["stream", note("b")],
      ],
      { ids: ["b", "a"], count: 2, raised: [] },
    ],
    [
      "the list keeps five",
      [
        ["load", ["1", "2", "3", "4", "5"].map((id) => note(id)), 5],
        ["stream", note("6")],
      ],
      { ids: ["6", "1", "2", "3", "4"], count: 6, raised: [] },
    ],
    [
      "a reminder is raised once",
      [
        ["stream", note("r", { type: "task_reminder" })],
        ["stream", note("r", { type: "task_reminder" })],
      ],
      { ids: ["r"], count: 1, raised: ["r"] },
    ],
    [
      "marking read never goes below zero",
      [
        ["load", [note("a", { is_read: true })], 0],
        ["read", "a"],
      ],
      { ids: ["a"], count: 0, raised: [] },
    ],
    [
      "marking the shown ids read leaves one that came later unread and counted",
      [
        ["load", [note("a"), note("b")], 2],
        ["stream", note("c")],
        ["readIds", ["a", "b"], 2],
      ],
      { ids: ["c", "a", "b"], count: 1, raised: [] },
    ],
    [
      "a later load replaces the list and the count",
      [
        ["stream", note("x")],
        ["load", [note("y")], 7],
      ],
      { ids: ["y"], count: 7, raised: [] },
    ],
  ])("%s", (_name, steps, expected) => {
    expect(run(steps)).toEqual(expected);
  });

  it("remembers at most fifty stream ids, forgetting the oldest", () => {
    let state = emptyDropdown;
    for (let i = 0; i < 51; i++) state = dropdownReceived(state, note(`n${i}`)).state;
    expect(state.takenIds).toHaveLength(50);
    expect(state.takenIds[0]).toBe("n1");
    // The forgotten one is taken again when it comes back.
    expect(dropdownReceived(state, note("n0")).state.unreadCount).toBe(52);
  });

  it.each([
    [0, "0"],
    [99, "99"],
    [100, "99+"],
    [120, "99+"],
  ])("badge for %i reads %s", (count, text) => expect(badgeText(count)).toBe(text));
});

describe("dialog pages", () => {
  const all = Array.from({ length: 45 }, (_, i) => note(`n${i}`));
  const page = (offset: number) => all.slice(offset, offset + 20);

  it("forward, back and forward again keeps the 45 rows once each, loading each page once", () => {
    let state = modalFirstPage(page(0), 45);
    const offsets: number[] = [];
    const next = () => {
      const step = modalNextStep(state);
      if (step.kind === "load") {
        offsets.push(step.offset);
        state = modalPageLoaded(state, page(step.offset), 45);
      } else if (step.kind === "show") state = modalShowNext(state);
    };
    next();
    next();
    expect(modalPageItems(state)).toHaveLength(45);
    expect(modalNextStep(state).kind).toBe("none");
    state = modalPrevious(state);
    expect([state.page, modalPageItems(state).length]).toEqual([2, 40]);
    state = modalPrevious(state);
    state = modalPrevious(state);
    expect(state.page).toBe(1);
    next();
    next();
    next();
    expect(offsets).toEqual([20, 40]);
    const ids = modalPageItems(state).map((n) => n.id);
    expect(ids).toEqual(all.map((n) => n.id));
  });

  it("a row that shifted into the next page while paging is not appended again", () => {
    // A new notification arrived between the loads: page two starts with the last row of page one.
    let state = modalFirstPage(page(0), 45);
    state = modalPageLoaded(state, all.slice(19, 39), 45);
    expect(modalLoadedItems(state).map((n) => n.id)).toEqual(all.slice(0, 39).map((n) => n.id));
    expect(state.hasMore).toBe(true);
  });

  it("a first page shorter than twenty has no more pages", () => {
    expect(modalNextStep(modalFirstPage(page(40), 5))).toEqual({ kind: "none" });
  });
});

describe("filters and labels", () => {
  const items = [
    note("1", { type: "alert", title: "Disk almost FULL" }),
    note("2", { type: "task_reminder", title: "Stretch", message: "stand up and reach" }),
    note("3", { type: "weird", title: "Other" }),
    note("4", { type: "alert", title: "Second alert" }),
  ];
  it.each([
    ["", "all", ["1", "2", "3", "4"]],
    ["full", "all", ["1"]],
    ["REACH", "all", ["2"]],
    ["", "alert", ["1", "4"]],
    ["second", "alert", ["4"]],
    ["nothing", "all", []],
  ])("search %j with type %s", (search, type, ids) => {
    expect(filterNotifications(items, search, type).map((n) => n.id)).toEqual(ids);
  });

  it("offers the types in order of first occurrence; unknown types use the default label", () => {
    expect(typesInOrder(items)).toEqual(["alert", "task_reminder", "weird"]);
    expect(["alert", "weird", "achievement_unlocked"].map(typeLabelKey)).toEqual(["alert", "default", "achievement_unlocked"]);
  });

  it("reads only well-formed records from a reply", () => {
    const reply = { notifications: [note("a"), { id: 5 }, null, { id: "b", type: "alert", title: "t", payload: [1] }], unread_count: "3" };
    const list = toNotificationList(reply);
    expect(list.notifications.map((n) => [n.id, n.payload])).toEqual([
      ["a", {}],
      ["b", {}],
    ]);
    expect(list.unreadCount).toBe(0);
  });
});

describe("raising a reminder", () => {
  it.each([
    ["switch off", { enabled: false, visible: true, focused: true, native: false, permission: "granted" }, { toast: false, system: false }],
    ["in view, desktop", { enabled: true, visible: true, focused: true, native: false, permission: "default" }, { toast: true, system: true }],
    ["in view, phone", { enabled: true, visible: true, focused: true, native: true, permission: "granted" }, { toast: true, system: false }],
    ["visible without focus, desktop", { enabled: true, visible: true, focused: false, native: false, permission: "granted" }, { toast: false, system: true }],
    ["hidden, phone, granted", { enabled: true, visible: false, focused: false, native: true, permission: "granted" }, { toast: false, system: false }],
    ["hidden, phone, not granted", { enabled: true, visible: false, focused: false, native: true, permission: "default" }, { toast: false, system: false }],
  ])("%s", (_name, input, expected) => {
    expect(reminderDelivery(input)).toEqual(expected);
  });
});
