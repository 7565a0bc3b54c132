"use client";

import { CalendarClock } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { useId, useRef, useState } from "react";
import { cn } from "@/components/ui/cn";
import { LocalizedDayPicker } from "@/components/ui/LocalizedDayPicker";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { toast } from "@/components/ui/toast-store";
import { formatLocalizedDateTime } from "@/lib/locale/format";
import { localTimeText, scheduleAfterEdit } from "@/lib/tasks/repeat";
import { readTypedTime, showTypedTime } from "@/lib/tasks/time-entry";

type Props = {
  scheduledAt: string | null;
  className: string;
  onSchedule: (scheduledAt: string) => void;
};

// The schedule chip and its popover: a day picker and a time field of our own. The engine's time control
// in the desktop window keeps every digit in the hour part, so "9:15a" never became a value there; this
// field takes the time as typed, shows what it understood and stores it once, on leaving the field or
// Enter. What it cannot read, or a day still waiting for a time, is said in the popover and stores nothing.
export function SchedulePopover({ scheduledAt, className, onSchedule }: Props) {
  const t = useTranslations("TaskDecompose");
  const locale = useLocale();
  const messageId = useId();
  const timeRef = useRef<HTMLInputElement>(null);
  // What the user typed since the field last showed the stored time; null shows the stored time.
  const [draft, setDraft] = useState<string | null>(null);
  const [invalid, setInvalid] = useState(false);
  // A day picked for a task without a time waits here until a time is given.
  const [waitingDay, setWaitingDay] = useState<Date | null>(null);

  const scheduled = scheduledAt ? new Date(scheduledAt) : null;
  const storedTime = scheduled ? localTimeText(scheduled) : null;
  const shownText = draft ?? (storedTime ? showTypedTime(storedTime, locale) : "");

  const store = (day: Date | null, time: string) => {
    setWaitingDay(null);
    const next = scheduleAfterEdit(scheduledAt, day, time, new Date());
    if (next !== null) onSchedule(next);
  };

  // A typed entry: null when nothing was typed, "invalid" when it is not a time, else "HH:mm".
  const typedTime = (): string | null | "invalid" => {
    if (draft === null || draft.trim() === "") return null;
    return readTypedTime(draft) ?? "invalid";
  };

  const leaveField = () => {
    const time = typedTime();
    if (time === "invalid") {
      setInvalid(true);
      return;
    }
    setDraft(null);
    setInvalid(false);
    if (time !== null) store(waitingDay, time);
  };

  // After the day picker has moved its own focus to the picked day.
  const focusField = () => requestAnimationFrame(() => timeRef.current?.focus());

  const pickDay = (day: Date) => {
    const time = typedTime();
    if (time === "invalid") {
      setWaitingDay(day);
      setInvalid(true);
      focusField();
      return;
    }
    const known = time ?? storedTime;
    if (known === null) {
      setWaitingDay(day);
      focusField();
      return;
    }
    setDraft(null);
    store(day, known);
  };

  const close = () => {
    const time = typedTime();
    if (time !== null && time !== "invalid") store(waitingDay, time);
    else if (time === "invalid" || waitingDay !== null)
      toast({ title: t("schedule.notSaved"), description: time === "invalid" ? t("schedule.invalidTime") : t("schedule.needsTime"), variant: "destructive" });
    setDraft(null);
    setInvalid(false);
    setWaitingDay(null);
  };

  const label = scheduled
    ? (formatLocalizedDateTime(scheduled, locale, { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" }) ?? t("schedule.setTime"))
    : t("schedule.setTime");
  const message = invalid ? t("schedule.invalidTime") : waitingDay ? t("schedule.needsTime") : null;

  return (
    <Popover onOpenChange={(open) => (open ? undefined : close())}>
      <PopoverTrigger className={className}>
        <CalendarClock className="h-4 w-4 text-muted" aria-hidden />
        {label}
      </PopoverTrigger>
      <PopoverContent className="w-auto max-w-[calc(100vw-1rem)]" align="start" data-testid="schedule-popover">
        <LocalizedDayPicker
          mode="single"
          selected={waitingDay ?? scheduled ?? undefined}
          onSelect={(day: Date | undefined) => {
            if (day) pickDay(day);
          }}
        />
        <label className="mt-2 flex items-center gap-2 text-sm text-muted">
          {t("schedule.time")}
          <input
            ref={timeRef}
            type="text"
            autoComplete="off"
            spellCheck={false}
            maxLength={16}
            value={shownText}
            placeholder={t("schedule.timePlaceholder")}
            aria-invalid={invalid || undefined}
            aria-describedby={messageId}
            onChange={(event) => {
              setDraft(event.target.value);
              setInvalid(false);
            }}
            onBlur={leaveField}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                leaveField();
              }
            }}
            className={cn(
              "w-32 rounded-lg border border-line bg-field px-2 py-1 text-ink placeholder:text-muted/70",
              invalid && "border-danger focus:ring-danger/25",
            )}
          />
        </label>
        <p id={messageId} aria-live="polite" className={cn("max-w-64 text-sm", message && "mt-2", invalid ? "text-danger" : "text-muted")}>
          {message}
        </p>
      </PopoverContent>
    </Popover>
  );
}
