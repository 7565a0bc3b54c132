"use client";

import { useSyncExternalStore } from "react";

export type Achievement = {
  id: string;
  type: string;
  title: string;
  icon: string;
  description?: string;
  is_unlocked?: boolean;
  progress?: number;
  target?: number;
  unit?: string;
  accent_color?: string;
  celebration_message?: string | null;
  unlocked_at?: string | null;
};

export type AchievementUnlockEntry = { achievement: Achievement; mode: "new" | "replay" };
export type AchievementQueueState = { queue: AchievementUnlockEntry[] };

export const unlockKey = (a: Pick<Achievement, "id" | "unlocked_at">) => `${a.id}:${a.unlocked_at ?? ""}`;

// One queue for the whole loaded interface; never persisted.
let state: AchievementQueueState = { queue: [] };
const seen = new Set<string>();
const listeners = new Set<() => void>();

function setState(next: AchievementQueueState) {
  state = next;
  for (const listener of [...listeners]) listener();
}

function add(list: Achievement[], dedupe: boolean, inFront: boolean, mode: "new" | "replay") {
  if (!list.length) return;
  const queued = new Set(state.queue.map((e) => unlockKey(e.achievement)));
  const kept: Achievement[] = [];
  for (const achievement of list) {
    if (dedupe) {
      const key = unlockKey(achievement);
      if (seen.has(key) || queued.has(key)) continue;
      seen.add(key);
    }
    kept.push(achievement);
  }
  if (!kept.length) return;
  const entries = kept.map((achievement) => ({ achievement, mode }));
  setState({ queue: inFront ? [...entries, ...state.queue] : [...state.queue, ...entries] });
}

export const enqueueAchievementUnlocks = (achievements: Achievement[]) => add(achievements, true, false, "new");
export const replayAchievementUnlock = (achievement: Achievement) => add([achievement], false, true, "replay");

export function dismissCurrentAchievementUnlock() {
  if (state.queue.length) setState({ queue: state.queue.slice(1) });
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};
const snapshot = () => state;
const EMPTY: AchievementQueueState = { queue: [] };

export function useAchievementUnlockQueue(): AchievementQueueState {
  return useSyncExternalStore(subscribe, snapshot, () => EMPTY);
}

// Only for tests: a fresh store.
export function resetAchievementQueueForTests() {
  state = { queue: [] };
  seen.clear();
}

const isString = (v: unknown): v is string => typeof v === "string";

// An achievement from the notification stream: id, title, icon and type must be strings; the rest defaults.
export function achievementFromPayload(value: unknown): Achievement | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const raw = value as Record<string, unknown>;
  if (!isString(raw.id) || !isString(raw.title) || !isString(raw.icon) || !isString(raw.type)) return null;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return {
    id: raw.id,
    type: raw.type,
    title: raw.title,
    icon: raw.icon,
    description: isString(raw.description) ? raw.description : "",
    is_unlocked: typeof raw.is_unlocked === "boolean" ? raw.is_unlocked : true,
    progress: num(raw.progress),
    target: num(raw.target),
    unit: isString(raw.unit) ? raw.unit : "",
    accent_color: isString(raw.accent_color) ? raw.accent_color : "amber",
    celebration_message: isString(raw.celebration_message) ? raw.celebration_message : null,
    unlocked_at: isString(raw.unlocked_at) ? raw.unlocked_at : null,
  };
}

const UNIT_KEYS: Record<string, "minutes" | "hours" | "days" | "count" | "times" | "sessions"> = {
  minute: "minutes",
  minutes: "minutes",
  分钟: "minutes",
  hour: "hours",
  hours: "hours",
  小时: "hours",
  day: "days",
  days: "days",
  天: "days",
  count: "count",
  item: "count",
  items: "count",
  个: "count",
  time: "times",
  times: "times",
  次: "times",
  session: "sessions",
  sessions: "sessions",
};

// The unit's catalog key, or null when the stored unit is shown as it is.
export const unitKey = (unit: string | undefined) => UNIT_KEYS[(unit ?? "").trim().toLowerCase()] ?? null;

export type Accent = "emerald" | "sky" | "amber" | "rose";
export const accentOf = (color: string | undefined): Accent => (color === "emerald" || color === "sky" || color === "rose" ? color : "amber");

// Only for tests: the current state without subscribing.
export const peekAchievementQueueForTests = () => state;
