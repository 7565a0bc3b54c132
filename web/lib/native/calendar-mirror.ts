// Mirrors the user's planned active tasks into the device calendar through the program's calendar plugin.
// Only phones and macOS mirror; on this desktop platform (as on Windows) nothing runs and no plugin
// command is sent.
import { invoke } from "@/lib/native/bridge";
import { getNativeShellDesktopPlatform, getNativeShellMobilePlatform, isNativeShellAvailable } from "@/lib/native/platform";

export type CalendarPermissionStatus = "granted" | "denied" | "default" | "unsupported";

export type CalendarMirrorEvent = {
  id: string;
  taskId: string;
  title: string;
  notes: string;
  startAt: string;
  endAt: string;
  deepLink: string;
  updatedAt: string;
};

export type MirrorTask = {
  id: string;
  title: string;
  status: string;
  scheduled_at?: string | null;
  estimated_minutes?: number | null;
  journey_title?: string | null;
  stage_title?: string | null;
  description?: string | null;
  updated_at: string;
};

export const MIRRORED_STATUSES = ["active", "in_progress"] as const;
const PAGE_SIZE = 100;
// Paging stops here even if a service keeps answering full pages.
const MAX_PAGES = 100;

export async function isCalendarMirrorSupported(): Promise<boolean> {
  if (!(await isNativeShellAvailable())) return false;
  if (await getNativeShellMobilePlatform()) return true;
  return (await getNativeShellDesktopPlatform()) === "macos";
}

async function commandStatus(command: string): Promise<CalendarPermissionStatus> {
  if (!(await isCalendarMirrorSupported())) return "unsupported";
  const reply = await invoke<{ status?: CalendarPermissionStatus }>(`plugin:calendar-mirror|${command}`);
  return reply?.status ?? "unsupported";
}

export const getCalendarPermissionStatus = () => commandStatus("get_permission_status");
export const requestCalendarPermission = () => commandStatus("request_permission");

export async function ensureCalendarPermission(): Promise<boolean> {
  let status = await getCalendarPermissionStatus();
  if (status === "default") status = await requestCalendarPermission();
  return status === "granted";
}

export function buildCalendarMirrorEvent(task: MirrorTask): CalendarMirrorEvent | null {
  if (!(MIRRORED_STATUSES as readonly string[]).includes(task.status) || !task.scheduled_at) return null;
  const start = Date.parse(task.scheduled_at);
  if (!Number.isFinite(start)) return null;
  const rounded = typeof task.estimated_minutes === "number" && Number.isFinite(task.estimated_minutes) ? Math.round(task.estimated_minutes) : 0;
  const minutes = rounded > 0 ? rounded : 30;
  const notes = [
    "Mirrored from Larkspan.",
    `Task ID: ${task.id}`,
    `Status: ${task.status}`,
    `Estimated duration: ${minutes} minutes`,
    ...(task.journey_title ? [`Journey: ${task.journey_title}`] : []),
    ...(task.stage_title ? [`Stage: ${task.stage_title}`] : []),
    ...(task.description?.trim() ? ["", task.description.trim()] : []),
  ];
  return {
    id: `task:${task.id}`,
    taskId: task.id,
    title: task.title.trim() || "Untitled task",
    notes: notes.join("\n"),
    startAt: new Date(start).toISOString(),
    endAt: new Date(start + minutes * 60000).toISOString(),
    deepLink: `larkspan://task/${task.id}`,
    updatedAt: task.updated_at,
  };
}

export type TaskPageReader = (opts: { status: string; limit: number; offset: number }) => Promise<{ tasks: MirrorTask[]; total?: number }>;

async function allTasksWithStatus(read: TaskPageReader, status: string): Promise<MirrorTask[]> {
  const out: MirrorTask[] = [];
  let offset = 0;
  for (let page = 0; page < MAX_PAGES; page++) {
    const reply = await read({ status, limit: PAGE_SIZE, offset });
    const tasks = Array.isArray(reply?.tasks) ? reply.tasks : [];
    out.push(...tasks);
    if (!tasks.length || (typeof reply.total === "number" && out.length >= reply.total) || tasks.length < PAGE_SIZE) break;
    offset += tasks.length;
  }
  return out;
}

export async function listMirrorableEvents(read: TaskPageReader): Promise<CalendarMirrorEvent[]> {
  const lists = await Promise.all(MIRRORED_STATUSES.map((status) => allTasksWithStatus(read, status)));
  const byId = new Map<string, MirrorTask>();
  for (const task of lists.flat()) byId.set(task.id, task);
  return [...byId.values()]
    .map(buildCalendarMirrorEvent)
    .filter((event): event is CalendarMirrorEvent => event !== null)
    .sort((a, b) => Date.parse(a.startAt) - Date.parse(b.startAt));
}

export async function syncCalendarMirror(read: TaskPageReader): Promise<void> {
  if (!(await isCalendarMirrorSupported())) return;
  const events = await listMirrorableEvents(read);
  if (!events.length && (await getCalendarPermissionStatus()) !== "granted") return;
  if (!(await ensureCalendarPermission())) return;
  await invoke("plugin:calendar-mirror|sync_snapshot", { payload: { events } });
}
