// The notification centre's pure rules: records, relative times, the drop-down's list and count, the
// dialog's pages and filters, and how a reminder is raised.

export type AppNotification = {
  id: string;
  type: string;
  title: string;
  message: string | null;
  is_read: boolean;
  payload: Record<string, unknown>;
  created_at: string;
};

export const KNOWN_TYPES = ["message", "achievement_unlocked", "task_completed", "task_reminder", "alert"] as const;

export const DROPDOWN_LIMIT = 5;
export const PAGE_SIZE = 20;
export const TAKEN_IDS_LIMIT = 50;

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

// A record from the service or the stream; anything without an id, a type and a title is not one.
export function toAppNotification(value: unknown): AppNotification | null {
  if (!isObject(value)) return null;
  const { id, type, title, message, is_read, payload, created_at } = value;
  if (typeof id !== "string" || !id || typeof type !== "string" || typeof title !== "string") return null;
  return {
    id,
    type,
    title,
    message: typeof message === "string" ? message : null,
    is_read: is_read === true,
    payload: isObject(payload) ? payload : {},
    created_at: typeof created_at === "string" ? created_at : "",
  };
}

export function toNotificationList(reply: unknown): { notifications: AppNotification[]; unreadCount: number } {
  const record = isObject(reply) ? reply : {};
  const list = Array.isArray(record.notifications) ? record.notifications : [];
  const count = typeof record.unread_count === "number" && Number.isFinite(record.unread_count) ? Math.max(0, Math.floor(record.unread_count)) : 0;
  return { notifications: list.map(toAppNotification).filter((n): n is AppNotification => n !== null), unreadCount: count };
}

export const typeLabelKey = (type: string) => ((KNOWN_TYPES as readonly string[]).includes(type) ? type : "default");

export const badgeText = (count: number) => (count > 99 ? "99+" : String(count));

export type RelativeTime = { key: "justNow" } | { key: "minutesAgo" | "hoursAgo" | "daysAgo"; count: number } | { key: "date"; text: string } | null;

// Elapsed time cut to whole minutes, hours and days; a week or more shows the short month and day.
export function relativeTime(createdAt: string, now: number, locale: string): RelativeTime {
  const at = Date.parse(createdAt);
  if (!createdAt || Number.isNaN(at)) return null;
  const minutes = Math.floor((now - at) / 60000);
  if (minutes < 1) return { key: "justNow" };
  if (minutes < 60) return { key: "minutesAgo", count: minutes };
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return { key: "hoursAgo", count: hours };
  const days = Math.floor(hours / 24);
  if (days < 7) return { key: "daysAgo", count: days };
  return { key: "date", text: new Intl.DateTimeFormat(locale, { month: "short", day: "numeric" }).format(new Date(at)) };
}

// The drop-down: the five latest, the unread count and the ids already taken from the stream.
export type DropdownList = { items: AppNotification[]; unreadCount: number; takenIds: string[] };

export const emptyDropdown: DropdownList = { items: [], unreadCount: 0, takenIds: [] };

export function dropdownLoaded(state: DropdownList, notifications: AppNotification[], unreadCount: number): DropdownList {
  return { ...state, items: notifications.slice(0, DROPDOWN_LIMIT), unreadCount };
}

// One notification from the stream. It is counted only when new to this list: one the last load already
// listed is in the service's count already.
export function dropdownReceived(state: DropdownList, notification: AppNotification): { state: DropdownList; raise: boolean } {
  if (state.takenIds.includes(notification.id)) return { state, raise: false };
  const takenIds = [...state.takenIds, notification.id].slice(-TAKEN_IDS_LIMIT);
  const listed = state.items.some((n) => n.id === notification.id);
  const items = [notification, ...state.items.filter((n) => n.id !== notification.id)].slice(0, DROPDOWN_LIMIT);
  const unreadCount = state.unreadCount + (!notification.is_read && !listed ? 1 : 0);
  return { state: { items, unreadCount, takenIds }, raise: notification.type === "task_reminder" };
}

export function markOneRead<T extends { items: AppNotification[]; unreadCount: number }>(state: T, id: string): T {
  return { ...state, items: state.items.map((n) => (n.id === id ? { ...n, is_read: true } : n)), unreadCount: Math.max(0, state.unreadCount - 1) };
}

// "Mark all read" marks what the user saw: the unread ids shown at the press. One that arrived after it
// stays unread, in the list and in the count.
export const unreadIds = (items: readonly AppNotification[]) => items.filter((n) => !n.is_read).map((n) => n.id);

// How many the service marked, from its reply; without a readable count, the ids sent.
export function readCount(reply: unknown, sent: number): number {
  const updated = isObject(reply) ? reply.updated : undefined;
  return typeof updated === "number" && Number.isInteger(updated) && updated >= 0 ? updated : sent;
}

// The ids marked read; the count drops by the number the service marked.
export function markIdsRead<T extends { items: AppNotification[]; unreadCount: number }>(state: T, ids: readonly string[], marked: number): T {
  const read = new Set(ids);
  return {
    ...state,
    items: state.items.map((n) => (read.has(n.id) ? { ...n, is_read: true } : n)),
    unreadCount: Math.max(0, state.unreadCount - marked),
  };
}

// The dialog: pages of twenty kept apart, so "Previous" hides the last shown page and "Next" shows it again
// without asking the service twice; rows already loaded are never appended a second time.
export type ModalList = { pages: AppNotification[][]; page: number; hasMore: boolean; unreadCount: number };

export const emptyModal: ModalList = { pages: [], page: 1, hasMore: false, unreadCount: 0 };

export function modalFirstPage(notifications: AppNotification[], unreadCount: number): ModalList {
  return { pages: [notifications], page: 1, hasMore: notifications.length === PAGE_SIZE, unreadCount };
}

export const modalLoadedCount = (state: ModalList) => state.pages.length;

// What "Next" does: show an already loaded page, or load the next one (offset given), or nothing.
export function modalNextStep(state: ModalList): { kind: "show" } | { kind: "load"; offset: number } | { kind: "none" } {
  if (state.page < state.pages.length) return { kind: "show" };
  if (state.hasMore) return { kind: "load", offset: PAGE_SIZE * state.pages.length };
  return { kind: "none" };
}

export const modalCanAdvance = (state: ModalList) => modalNextStep(state).kind !== "none";

export function modalShowNext(state: ModalList): ModalList {
  return { ...state, page: Math.min(state.page + 1, state.pages.length) };
}

export function modalPageLoaded(state: ModalList, notifications: AppNotification[], unreadCount: number): ModalList {
  const known = new Set(state.pages.flat().map((n) => n.id));
  const fresh = notifications.filter((n) => !known.has(n.id));
  const pages = [...state.pages, fresh];
  return { pages, page: pages.length, hasMore: notifications.length === PAGE_SIZE, unreadCount };
}

export function modalPrevious(state: ModalList): ModalList {
  return { ...state, page: Math.max(1, state.page - 1) };
}

const mapModalItems = (state: ModalList, change: (n: AppNotification) => AppNotification): ModalList => ({
  ...state,
  pages: state.pages.map((page) => page.map(change)),
});

export function modalMarkOne(state: ModalList, id: string): ModalList {
  return { ...mapModalItems(state, (n) => (n.id === id ? { ...n, is_read: true } : n)), unreadCount: Math.max(0, state.unreadCount - 1) };
}

export function modalMarkIds(state: ModalList, ids: readonly string[], marked: number): ModalList {
  const read = new Set(ids);
  return { ...mapModalItems(state, (n) => (read.has(n.id) ? { ...n, is_read: true } : n)), unreadCount: Math.max(0, state.unreadCount - marked) };
}

export const modalLoadedItems = (state: ModalList) => state.pages.flat();
export const modalPageItems = (state: ModalList) => state.pages.slice(0, state.page).flat();

export function filterNotifications(items: AppNotification[], search: string, type: string): AppNotification[] {
  const needle = search.toLowerCase();
  return items.filter(
    (n) => (type === "all" || n.type === type) && (!needle || n.title.toLowerCase().includes(needle) || (n.message ?? "").toLowerCase().includes(needle)),
  );
}

export function typesInOrder(items: AppNotification[]): string[] {
  return [...new Set(items.map((n) => n.type))];
}

// A reminder from the stream: a toast while the page is in view, a system notification where no scheduled
// native notification covers it.
export function reminderDelivery(input: { enabled: boolean; visible: boolean; focused: boolean; native: boolean; permission: string }): {
  toast: boolean;
  system: boolean;
} {
  if (!input.enabled) return { toast: false, system: false };
  const inView = input.visible && input.focused;
  const granted = input.native && input.permission === "granted";
  if (inView) return { toast: true, system: !input.native };
  return { toast: false, system: !input.native && !granted };
}

export const reminderTaskId = (notification: AppNotification) => (typeof notification.payload.task_id === "string" ? notification.payload.task_id : null);
