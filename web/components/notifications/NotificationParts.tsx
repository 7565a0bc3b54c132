"use client";

import { AlertTriangle, Bell, CheckCircle2, Clock, MessageCircle, Trophy } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { useEffect, useState } from "react";
import { cn } from "@/components/ui/cn";
import { type AppNotification, relativeTime, typeLabelKey } from "@/lib/notifications/rules";
import { usePress } from "@/lib/requests/press";

const ICONS: Record<string, typeof Bell> = {
  message: MessageCircle,
  achievement_unlocked: Trophy,
  task_completed: CheckCircle2,
  task_reminder: Clock,
  alert: AlertTriangle,
};

export function NotificationTypeIcon({ type, className }: { type: string; className?: string }) {
  const Icon = ICONS[type] ?? Bell;
  return <Icon className={cn("h-4 w-4", className)} aria-hidden />;
}

// The clock the relative times read; it moves every minute so "Just now" ages while the list is open.
export function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 60_000);
    return () => window.clearInterval(timer);
  }, []);
  return now;
}

export function RelativeTimeText({ createdAt, now }: { createdAt: string; now: number }) {
  const t = useTranslations("Notifications.time");
  const locale = useLocale();
  const value = relativeTime(createdAt, now, locale);
  if (!value) return null;
  const text = value.key === "date" ? value.text : value.key === "justNow" ? t("justNow") : t(value.key, { count: value.count });
  return <time dateTime={createdAt}>{text}</time>;
}

export function useTypeLabel() {
  const t = useTranslations("Notifications.typeLabels");
  return (type: string) => t(typeLabelKey(type));
}

export function NotificationRow({
  notification,
  now,
  onMark,
  trailing,
}: {
  notification: AppNotification;
  now: number;
  // Marks the row read; sent only for an unread one, once per press (each row holds its own press, so
  // the other rows stay pressable meanwhile).
  onMark: (notification: AppNotification) => Promise<void>;
  trailing?: React.ReactNode;
}) {
  const unread = !notification.is_read;
  const mark = usePress(async () => {
    if (!notification.is_read) await onMark(notification);
  });
  return (
    <li>
      <button
        type="button"
        {...mark.press()}
        data-notification-id={notification.id}
        data-unread={unread ? "true" : "false"}
        className={cn(
          "flex w-full items-start gap-3 rounded-xl px-3 py-2.5 text-left transition hover:bg-black/5 dark:hover:bg-white/5",
          unread && "bg-brand/5",
        )}
      >
        <span className="mt-0.5 flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-brand/10 text-brand-deep">
          <NotificationTypeIcon type={notification.type} />
        </span>
        <span className="min-w-0 flex-1">
          <span className="flex items-center gap-1.5">
            <span className={cn("min-w-0 truncate text-sm text-ink", unread ? "font-semibold" : "font-normal")}>{notification.title}</span>
            {unread ? <span aria-hidden className="h-2 w-2 shrink-0 rounded-full bg-brand" /> : null}
          </span>
          {notification.message ? <span className="mt-0.5 line-clamp-2 text-xs break-words text-muted">{notification.message}</span> : null}
          {trailing ? null : (
            <span className="mt-1 block text-xs text-muted">
              <RelativeTimeText createdAt={notification.created_at} now={now} />
            </span>
          )}
        </span>
        {trailing}
      </button>
    </li>
  );
}
