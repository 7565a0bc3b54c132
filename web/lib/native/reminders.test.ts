// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";

// A fake shell: the notification plugin's calls are recorded, the platform and the permission are set per
// case. The module keeps its ensured channels per page, so every case loads it afresh.
const shell = vi.hoisted(() => ({
  native: true,
  platform: "android" as string | Error,
  granted: true,
  preference: true,
  channels: [] as { id: string }[],
  calls: [] as [string, Record<string, unknown> | undefined][],
}));
vi.mock("@/lib/native/bridge", () => ({
  invoke: async (cmd: string, args?: Record<string, unknown>) => {
    shell.calls.push([cmd, args]);
    if (cmd === "plugin:notification|list_channels") return shell.channels;
    if (cmd === "plugin:notification|is_permission_granted") return shell.granted;
    if (cmd === "plugin:notification|request_permission") return shell.granted ? "granted" : "denied";
    return null;
  },
  osPlatform: async () => {
    if (shell.platform instanceof Error) throw shell.platform;
    return shell.platform;
  },
}));
vi.mock("@/lib/native/platform", () => ({ isNativeShellAvailable: async () => shell.native }));
vi.mock("@/lib/settings/runtime-user-settings", () => ({ isNotificationPreferenceEnabled: () => shell.preference }));

type Module = typeof import("@/lib/native/reminders");
let mod: Module;

beforeEach(async () => {
  Object.assign(shell, { native: true, platform: "android", granted: true, preference: true, channels: [], calls: [] });
  localStorage.clear();
  vi.resetModules();
  mod = await import("@/lib/native/reminders");
});

const KEY = "larkspan:native-reminder-ids";
const stored = () => JSON.parse(localStorage.getItem(KEY) ?? "null");
const callsOf = (cmd: string) => shell.calls.filter(([name]) => name === `plugin:notification|${cmd}`).map(([, args]) => args);
const reminder = (id: string, over: Partial<import("@/lib/native/reminders").NativeReminder> = {}) => ({
  id,
  taskId: `task-${id}`,
  title: `Title ${id}`,
  message: null,
  scheduledFireAt: "2026-03-02T09:00:00.000Z",
  channelId: "task-reminder",
  ...over,
});

describe("native reminders", () => {
  it.each([
    ["the empty id: the offset basis, shifted", "", 1083068130],
    ["an ASCII id: standard FNV-1a of its bytes, shifted", "a", 1913001110],
    ["a longer ASCII id", "foobar", 1607367860],
    ["Chinese text: one step per UTF-16 unit", "提醒", 916482707],
    ["a surrogate pair: its two units", "r-😀", 683108558],
  ])("notification id of %s", (_name, id, expected) => {
    expect(mod.reminderNotificationId(id)).toBe(expected);
  });

  it.each([
    ["missing", null, []],
    ["unreadable", "{not json", []],
    ["not an array", '{"a":1}', []],
    ["mixed members, repeated", '[3, "4", 5.5, 3, 7, null]', [3, 7]],
  ])("the stored id set when it is %s", (_name, text, expected) => {
    if (text !== null) localStorage.setItem(KEY, text);
    expect(mod.readStoredReminderIds()).toEqual(expected);
  });

  const A = 1913001110; // "a"
  type Case = {
    name: string;
    setup?: Partial<typeof shell>;
    before?: number[] | null;
    reminders: ReturnType<typeof reminder>[];
    cancels: number[][];
    scheduled: number[];
    after: number[] | null;
  };
  const cases: Case[] = [
    { name: "a desktop shell mirrors nothing", setup: { platform: "linux" }, before: [9], reminders: [reminder("a")], cancels: [], scheduled: [], after: [9] },
    { name: "a browser mirrors nothing", setup: { native: false }, before: [9], reminders: [reminder("a")], cancels: [], scheduled: [], after: [9] },
    {
      name: "the user agent decides when the platform cannot be asked",
      setup: { platform: new Error("no os plugin") },
      reminders: [reminder("a")],
      cancels: [[A]],
      scheduled: [A],
      after: [A],
    },
    {
      name: "the preference switched off cancels every stored id",
      setup: { preference: false },
      before: [9, 8],
      reminders: [reminder("a")],
      cancels: [[9, 8]],
      scheduled: [],
      after: [],
    },
    {
      name: "the preference off with nothing stored cancels nothing",
      setup: { preference: false },
      reminders: [reminder("a")],
      cancels: [],
      scheduled: [],
      after: [],
    },
    {
      name: "stale ids are cancelled in one request; kept ids stay first, new ones follow",
      before: [9, A, 8],
      reminders: [reminder("a"), reminder("foobar")],
      cancels: [[9, 8], [A], [1607367860]],
      scheduled: [A, 1607367860],
      after: [A, 1607367860],
    },
    {
      name: "without the permission stale ids still go, nothing is scheduled and nothing is asked",
      setup: { granted: false },
      before: [9, A],
      reminders: [reminder("a"), reminder("foobar")],
      cancels: [[9]],
      scheduled: [],
      after: [A],
    },
  ];
  it.each(cases)("sync: $name", async ({ setup, before, reminders, cancels, scheduled, after }) => {
    Object.assign(shell, setup);
    if (before) localStorage.setItem(KEY, JSON.stringify(before));
    // Android's user agent for the case whose platform plugin fails.
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (Linux; Android 14)");
    await mod.syncNativeScheduledReminders(reminders);
    expect(callsOf("cancel").map((args) => args?.notifications)).toEqual(cancels);
    expect(callsOf("notify").map((args) => (args?.options as { id: number }).id)).toEqual(scheduled);
    expect(callsOf("request_permission")).toEqual([]);
    expect(stored()).toEqual(after);
  });

  it("a scheduled reminder carries its time, channel, body and the data that leads back to its task", async () => {
    await mod.syncNativeScheduledReminders([reminder("a", { message: "Starts soon" }), reminder("foobar", { channelId: "" })]);
    const [first, second] = callsOf("notify").map((args) => args?.options as Record<string, unknown>);
    expect(first).toEqual({
      id: A,
      title: "Title a",
      body: "Starts soon",
      channelId: "task-reminder",
      schedule: { at: { date: "2026-03-02T09:00:00.000Z", repeating: false, allowWhileIdle: true } },
      autoCancel: true,
      extra: { origin: "task_reminder", task_id: "task-a", reminder_id: "a" },
    });
    expect("body" in second).toBe(false);
    expect(second.channelId).toBe("task-reminder");
  });

  it("channels: the known ones from the table, others named by their id, existing ones left alone, each ensured once a page", async () => {
    shell.channels = [{ id: "daily-checkin" }];
    const list = [
      reminder("a", { channelId: "task-overdue" }),
      reminder("b", { channelId: "team-sync" }),
      reminder("c", { channelId: "daily-checkin" }),
      reminder("d", { channelId: "task-overdue" }),
    ];
    await mod.syncNativeScheduledReminders(list);
    await mod.syncNativeScheduledReminders(list);
    expect(callsOf("create_channel")).toEqual([
      { id: "task-overdue", name: "任务超时", description: "任务超时和需要复盘的提醒", importance: 4, visibility: 0 },
      { id: "team-sync", name: "team-sync", description: "Larkspan notifications", importance: 4, visibility: 0 },
    ]);
    expect(callsOf("list_channels")).toHaveLength(3);
    expect(mod.reminderChannel("task-reminder")).toEqual({ id: "task-reminder", name: "任务提醒", description: "任务即将开始和到点提醒" });
  });

  it.each([
    ["granted in the shell", { granted: true }, "granted", "granted", true],
    ["missing in the shell, refused when asked", { granted: false }, "default", "denied", false],
    ["granted but the preference is off", { granted: true, preference: false }, "granted", "granted", false],
  ])("permission %s", async (_name, setup, checked, requested, sent) => {
    Object.assign(shell, setup);
    expect(await mod.checkNotificationPermission()).toBe(checked);
    expect(await mod.requestNotificationPermission()).toBe(requested);
    shell.calls = [];
    expect(await mod.sendNotification({ title: "Now", body: "Stand up", channelId: "task-reminder" })).toBe(sent);
    expect(callsOf("notify")).toEqual(sent ? [{ options: { title: "Now", body: "Stand up", icon: undefined, channelId: "task-reminder" } }] : []);
  });
});
