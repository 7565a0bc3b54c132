// The repeat rule and the schedule as the task page writes them, in the user's local time.
export type RepeatChoice = "none" | "daily" | "weekdays" | "weekly";

export function repeatChoiceOf(isRecurring: boolean, cron: string | null | undefined): RepeatChoice {
  if (!isRecurring || !cron) return "none";
  const text = cron.trim();
  if (text.endsWith("* * *")) return "daily";
  if (text.endsWith("1-5")) return "weekdays";
  return "weekly";
}

// Minute and hour of the given instant in local time, without leading zeros, then "* *" and the day field.
export function buildRecurrence(choice: RepeatChoice, at: Date): { is_recurring: boolean; recurrence_cron: string | null } {
  if (choice === "none") return { is_recurring: false, recurrence_cron: null };
  const day = choice === "daily" ? "*" : choice === "weekdays" ? "1-5" : String(at.getDay());
  return { is_recurring: true, recurrence_cron: `${at.getMinutes()} ${at.getHours()} * * ${day}` };
}

// "HH:mm" of an instant in local time.
export function localTimeText(at: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(at.getHours())}:${pad(at.getMinutes())}`;
}

// The given local day at the time "HH:mm" (unreadable parts count as 0), as a UTC instant.
export function scheduleInstant(day: Date, timeText: string): string {
  const match = /^\s*(\d{1,2}):(\d{1,2})/.exec(timeText);
  let hour = match ? Number(match[1]) : 0;
  let minute = match ? Number(match[2]) : 0;
  if (!(hour >= 0 && hour <= 23) || !(minute >= 0 && minute <= 59)) {
    hour = 0;
    minute = 0;
  }
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), hour, minute, 0, 0).toISOString();
}

// A time field's value the user has finished: "HH:mm" (a browser time input may add seconds).
export function isWholeTime(text: string): boolean {
  return /^([01]\d|2[0-3]):[0-5]\d(:[0-5]\d(\.\d{1,3})?)?$/.test(text);
}

// What the task page stores after a schedule edit, or null when nothing is stored yet. A picked day
// takes the time field's time, else the task's own; a day for a task without a time waits for the user
// to give one (storing "now" would fire its reminder before the time is set). A time is stored once it
// is whole, on the picked day, else the task's day, else today.
export function scheduleAfterEdit(current: string | null, day: Date | null, timeText: string, today: Date): string | null {
  const currentAt = current ? new Date(current) : null;
  const time = isWholeTime(timeText) ? timeText : currentAt ? localTimeText(currentAt) : null;
  if (time === null) return null;
  const next = scheduleInstant(day ?? currentAt ?? today, time);
  return currentAt && currentAt.getTime() === Date.parse(next) ? null : next;
}
