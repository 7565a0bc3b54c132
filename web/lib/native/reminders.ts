import { invoke, osPlatform } from "@/lib/native/bridge";
import { isNativeShellAvailable } from "@/lib/native/platform";
import { isNotificationPreferenceEnabled } from "@/lib/settings/runtime-user-settings";

export const NATIVE_REMINDER_SYNC_EVENT = "larkspan:native-reminder-sync-request";
export const NATIVE_REMINDER_IDS_KEY = "larkspan:native-reminder-ids";

export type NativeReminder = {
  id: string;
  taskId: string;
  title: string;
  message: string | null;
  scheduledFireAt: string;
  channelId: string;
};

export type ReminderChannel = { id: string; name: string; description: string };

const KNOWN_CHANNELS: ReminderChannel[] = [
  { id: "task-reminder", name: "任务提醒", description: "任务即将开始和到点提醒" },
  { id: "task-overdue", name: "任务超时", description: "任务超时和需要复盘的提醒" },
  { id: "daily-checkin", name: "每日提醒", description: "每日打卡和日程检查提醒" },
];

export function reminderChannel(id: string): ReminderChannel {
  return KNOWN_CHANNELS.find((c) => c.id === id) ?? { id, name: id, description: "Larkspan notifications" };
}

// 32-bit FNV-1a over UTF-16 code units, shifted right by one: a positive id below 2^31 (never 0).
export function reminderNotificationId(id: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < id.length; i += 1) {
    hash ^= id.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  const shifted = hash >>> 1;
  return shifted === 0 ? 1 : shifted;
}

export function readStoredReminderIds(): number[] {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(NATIVE_REMINDER_IDS_KEY) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    return [...new Set(parsed.filter((v): v is number => Number.isInteger(v)))];
  } catch {
    return [];
  }
}

function storeReminderIds(ids: number[]): void {
  try {
    window.localStorage.setItem(NATIVE_REMINDER_IDS_KEY, JSON.stringify([...new Set(ids)]));
  } catch {
    // storage failures leave the mirror as it is
  }
}

async function isPhone(): Promise<boolean> {
  try {
    const platform = await osPlatform();
    return platform === "android" || platform === "ios";
  } catch {
    const ua = typeof navigator === "undefined" ? "" : (navigator.userAgent ?? "").toLowerCase();
    return ["android", "iphone", "ipad", "ipod"].some((name) => ua.includes(name));
  }
}

// Scheduled mirroring is for phones only; desktops (Linux and Windows alike) never schedule.
export async function shouldUseNativeScheduledNotifications(): Promise<boolean> {
  return (await isNativeShellAvailable()) && (await isPhone());
}

const ensuredChannels = new Set<string>();
const channelsInProgress = new Map<string, Promise<void>>();

async function ensureChannel(id: string | undefined): Promise<void> {
  if (!id || ensuredChannels.has(id) || !(await isNativeShellAvailable())) return;
  const running = channelsInProgress.get(id);
  if (running) return running;
  const work = (async () => {
    try {
      let existing: unknown = [];
      try {
        existing = await invoke("plugin:notification|list_channels");
      } catch {
        existing = [];
      }
      const known = Array.isArray(existing) && existing.some((c) => (c as { id?: unknown })?.id === id);
      if (!known) {
        const channel = reminderChannel(id);
        await invoke("plugin:notification|create_channel", { ...channel, importance: 4, visibility: 0 });
      }
      ensuredChannels.add(id);
    } catch (error) {
      console.warn("Failed to ensure notification channel:", id, error);
    } finally {
      channelsInProgress.delete(id);
    }
  })();
  channelsInProgress.set(id, work);
  return work;
}

export async function checkNotificationPermission(): Promise<NotificationPermission> {
  if (await isNativeShellAvailable()) {
    return (await invoke<boolean>("plugin:notification|is_permission_granted")) === true ? "granted" : "default";
  }
  if (typeof Notification === "undefined") return "denied";
  return Notification.permission;
}

export async function requestNotificationPermission(): Promise<NotificationPermission> {
  if (await isNativeShellAvailable()) {
    if ((await invoke<boolean>("plugin:notification|is_permission_granted")) === true) return "granted";
    return (await invoke<string>("plugin:notification|request_permission")) === "granted" ? "granted" : "denied";
  }
  if (typeof Notification === "undefined") return "denied";
  return Notification.requestPermission();
}

export async function syncNativeScheduledReminders(reminders: NativeReminder[]): Promise<void> {
  if (!(await shouldUseNativeScheduledNotifications())) return;
  let stored = readStoredReminderIds();
  if (!isNotificationPreferenceEnabled()) {
    if (stored.length > 0) await invoke("plugin:notification|cancel", { notifications: stored }).catch(() => undefined);
    storeReminderIds([]);
    return;
  }
  const wanted = new Set(reminders.map((r) => reminderNotificationId(r.id)));
  const stale = stored.filter((id) => !wanted.has(id));
  if (stale.length > 0) {
    await invoke("plugin:notification|cancel", { notifications: stale }).catch(() => undefined);
    stored = stored.filter((id) => wanted.has(id));
  }
  if ((await checkNotificationPermission()) !== "granted") {
    storeReminderIds(stored);
    return;
  }
  for (const reminder of reminders) {
    try {
      const id = reminderNotificationId(reminder.id);
      const channelId = reminder.channelId || "task-reminder";
      await ensureChannel(channelId);
      await invoke("plugin:notification|cancel", { notifications: [id] }).catch(() => undefined);
      const notification: Record<string, unknown> = {
        id,
        title: reminder.title,
        channelId,
        schedule: { at: { date: reminder.scheduledFireAt, repeating: false, allowWhileIdle: true } },
        autoCancel: true,
        extra: { origin: "task_reminder", task_id: reminder.taskId, reminder_id: reminder.id },
      };
      if (reminder.message !== null) notification.body = reminder.message;
      // Handed over without waiting for the outcome.
      invoke("plugin:notification|notify", { options: notification }).catch(() => undefined);
      if (!stored.includes(id)) stored.push(id);
    } catch (error) {
      console.warn("Failed to schedule native reminder:", reminder.id, error);
    }
  }
  storeReminderIds(stored);
}

export async function sendNotification(options: { title: string; body?: string; icon?: string; channelId?: string }): Promise<boolean> {
  if (!isNotificationPreferenceEnabled()) return false;
  let permission = await checkNotificationPermission();
  if (permission !== "granted") permission = await requestNotificationPermission();
  if (permission !== "granted") return false;
  if (await isNativeShellAvailable()) {
    await ensureChannel(options.channelId);
    await invoke("plugin:notification|notify", {
      options: { title: options.title, body: options.body, icon: options.icon, channelId: options.channelId },
    });
    return true;
  }
  if (typeof Notification === "undefined") return false;
  new Notification(options.title, { body: options.body, icon: options.icon });
  return true;
}
