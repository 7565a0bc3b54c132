"use client";

import * as Popover from "@radix-ui/react-popover";
import { Bell } from "lucide-react";
import { useRouter } from "next/navigation";
import { useTranslations } from "next-intl";
import { type MouseEvent, useCallback, useEffect, useRef, useState } from "react";
import { NotificationRow, useMinuteClock } from "@/components/notifications/NotificationParts";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/Spinner";
import { ToastAction } from "@/components/ui/toast";
import { toast } from "@/components/ui/toast-store";
import { notificationApi, settingsApi, taskApi } from "@/lib/api/endpoints";
import { checkNotificationPermission, sendNotification, shouldUseNativeScheduledNotifications } from "@/lib/native/reminders";
import {
  type AppNotification,
  badgeText,
  type DropdownList,
  dropdownLoaded,
  dropdownReceived,
  emptyDropdown,
  markIdsRead,
  markOneRead,
  readCount,
  reminderDelivery,
  reminderTaskId,
  toAppNotification,
  toNotificationList,
  unreadIds,
} from "@/lib/notifications/rules";
import { useRequests } from "@/lib/requests/hooks";
import { NOTIFICATIONS_KEY } from "@/lib/requests/keys";
import { usePress } from "@/lib/requests/press";
import { ensureRuntimeUserSettings, isNotificationPreferenceEnabled } from "@/lib/settings/runtime-user-settings";

const MOBILE_MAX_WIDTH = 767;
const REMINDER_TOAST_MS = 12_000;
// A stream event larger than this is not a notification of ours.
const EVENT_DATA_LIMIT = 256 * 1024;

// Reads marked outside the drop-down: the ids marked and how many the service marked. A new object each
// time, so that marking the same one twice is seen twice.
export type NotificationsRead = { ids: string[]; marked: number };

// The key of the notification list: a read outdates every list load asked before it.

export function NotificationDropdown({ onOpenFullList, readElsewhere = null }: { onOpenFullList: () => void; readElsewhere?: NotificationsRead | null }) {
  const t = useTranslations("Notifications.dropdown");
  const router = useRouter();
  const now = useMinuteClock();
  const [open, setOpen] = useState(false);
  const [list, setList] = useState<DropdownList>(emptyDropdown);
  const listRef = useRef<DropdownList>(emptyDropdown);
  // The first load starts with the bar; later ones set the flag themselves.
  const [loading, setLoading] = useState(true);
  const nativeRef = useRef(false);
  const bellRef = useRef<HTMLButtonElement>(null);

  const update = useCallback((next: DropdownList) => {
    listRef.current = next;
    setList(next);
  }, []);

  // The mount, the window's focus, the page showing again and a read in the full list each load the
  // list, often two at once: the newer load calls off the older, and a read asks again a load under way
  // when it starts, so an older reply cannot bring back a count that a later read cleared.
  const requests = useRequests();
  const fetchList = useCallback(async () => {
    const outcome = await requests.load(NOTIFICATIONS_KEY, (signal) => notificationApi.list({ limit: 5 }, { signal }));
    if (outcome.status === "cancelled") return;
    if (outcome.status === "ok") {
      const reply = toNotificationList(outcome.value);
      update(dropdownLoaded(listRef.current, reply.notifications, reply.unreadCount));
    } else console.error("Failed to load notifications:", outcome.error);
    setLoading(false);
  }, [update, requests]);
  const load = useCallback(() => {
    setLoading(true);
    void fetchList();
  }, [fetchList]);

  const raiseReminder = useCallback(
    async (notification: AppNotification) => {
      const native = nativeRef.current;
      let permission = "default";
      try {
        if (native) permission = await checkNotificationPermission();
      } catch (error) {
        console.error("Failed to check notification permission:", error);
      }
      const delivery = reminderDelivery({
        enabled: isNotificationPreferenceEnabled(),
        visible: document.visibilityState === "visible",
        focused: document.hasFocus(),
        native,
        permission,
      });
      const body = notification.message || t("taskReminderFallback");
      if (delivery.toast) {
        const taskId = reminderTaskId(notification);
        const action = taskId ? (
          <ToastAction
            altText={t("snoozeAlt")}
            onClick={() => {
              taskApi.snooze(taskId, { snooze_minutes: 10 }).catch((error: unknown) => {
                console.error("Failed to snooze reminder:", error);
                toast({ variant: "destructive", title: t("snoozeFailedTitle"), description: t("snoozeFailedDescription") });
              });
            }}
          >
            {t("snooze")}
          </ToastAction>
        ) : (
          <ToastAction altText={t("viewAlt")} onClick={() => router.push("/today")}>
            {t("view")}
          </ToastAction>
        );
        toast({ title: notification.title, description: body, duration: REMINDER_TOAST_MS, action });
      }
      if (delivery.system) {
        try {
          await sendNotification({ title: notification.title, body, channelId: "task-reminder" });
        } catch (error) {
          console.error("Failed to show the reminder notification:", error);
        }
      }
    },
    [router, t],
  );
  const raiseRef = useRef(raiseReminder);
  useEffect(() => {
    raiseRef.current = raiseReminder;
  }, [raiseReminder]);

  useEffect(() => {
    let closed = false;
    void (async () => {
      await ensureRuntimeUserSettings(() => settingsApi.getPreferences());
      try {
        nativeRef.current = await shouldUseNativeScheduledNotifications();
      } catch {
        nativeRef.current = false;
      }
    })();

    const source = new EventSource(notificationApi.getStreamUrl(), { withCredentials: true });
    source.addEventListener("connected", () => console.info("Notification stream connected"));
    source.addEventListener("notification", (event) => {
      const data = (event as MessageEvent).data;
      let notification: AppNotification | null = null;
      try {
        notification = typeof data === "string" && data.length <= EVENT_DATA_LIMIT ? toAppNotification(JSON.parse(data)) : null;
      } catch {
        notification = null;
      }
      if (!notification) {
        console.error("Dropped an unreadable notification event");
        return;
      }
      if (closed) return;
      const result = dropdownReceived(listRef.current, notification);
      update(result.state);
      if (result.raise) void raiseRef.current(notification);
    });
    source.addEventListener("stream_error", (event) => {
      const data = (event as MessageEvent).data;
      try {
        const parsed: unknown = JSON.parse(typeof data === "string" ? data : "null");
        const error = typeof parsed === "object" && parsed !== null && "error" in parsed ? (parsed as { error: unknown }).error : parsed;
        console.error("Notification stream error:", error);
      } catch {
        console.error("Notification stream error:", data);
      }
    });
    source.onerror = () => console.warn("Notification stream closed; the browser reconnects");

    void fetchList();
    const onVisible = () => {
      if (document.visibilityState === "visible") load();
    };
    const onFocus = () => load();
    document.addEventListener("visibilitychange", onVisible);
    window.addEventListener("focus", onFocus);
    return () => {
      closed = true;
      source.close();
      document.removeEventListener("visibilitychange", onVisible);
      window.removeEventListener("focus", onFocus);
    };
  }, [fetchList, load, update]);

  const markOne = async (notification: AppNotification) => {
    const outcome = await requests.write(NOTIFICATIONS_KEY, (signal) => notificationApi.markSingleRead(notification.id, { signal }));
    if (outcome.status === "ok") update(markOneRead(listRef.current, notification.id));
    else if (outcome.status === "error") console.error("Failed to mark notification read:", outcome.error);
  };

  // The badge follows reads made in the full list at once, then the service's own count.
  useEffect(() => {
    if (!readElsewhere) return;
    update(markIdsRead(listRef.current, readElsewhere.ids, readElsewhere.marked));
    void fetchList();
  }, [readElsewhere, update, fetchList]);

  const markAll = usePress(async () => {
    const ids = unreadIds(listRef.current.items);
    if (ids.length === 0) return;
    const outcome = await requests.write(NOTIFICATIONS_KEY, (signal) => notificationApi.markRead(ids, { signal }));
    if (outcome.status === "ok") update(markIdsRead(listRef.current, ids, readCount(outcome.value, ids.length)));
    else if (outcome.status === "error") console.error("Failed to mark notifications read:", outcome.error);
  });

  // A press outside the bell and the panel closes the drop-down, a press on a toast too: the popover
  // does not count the toasts' layer as outside.
  const panelRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!bellRef.current?.contains(target) && !panelRef.current?.contains(target)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [open]);

  // From the open drop-down the full list opens once the drop-down has closed and handed the focus back to
  // the bell, so the list returns the focus to the bell when it closes.
  const listAfterClose = useRef(false);
  const openFullList = () => {
    if (!open) {
      onOpenFullList();
      return;
    }
    listAfterClose.current = true;
    setOpen(false);
  };
  const onClosed = (event: Event) => {
    event.preventDefault();
    bellRef.current?.focus();
    if (!listAfterClose.current) return;
    listAfterClose.current = false;
    onOpenFullList();
  };

  const onBell = (event: MouseEvent<HTMLButtonElement>) => {
    if (window.innerWidth > MOBILE_MAX_WIDTH) return;
    event.preventDefault();
    openFullList();
  };

  const count = list.unreadCount;
  return (
    <Popover.Root open={open} onOpenChange={setOpen} modal>
      <Popover.Trigger
        ref={bellRef}
        id="notificationBell"
        onClick={onBell}
        aria-label={count > 0 ? t("bellLabelUnread", { count }) : t("bellLabel")}
        className="relative flex h-9 w-9 items-center justify-center rounded-full border border-line bg-surface text-ink transition hover:bg-black/5 sm:h-10 sm:w-10 dark:hover:bg-white/5"
      >
        <Bell className="h-[18px] w-[18px]" aria-hidden />
        {count > 0 ? (
          <span
            data-testid="notification-badge"
            aria-hidden
            className="absolute -top-1 -right-1 min-w-[1.25rem] rounded-full bg-red-600 px-1 text-center text-[11px] leading-5 font-semibold text-white"
          >
            {badgeText(count)}
          </span>
        ) : null}
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          ref={panelRef}
          align="end"
          sideOffset={8}
          aria-label={t("title")}
          onCloseAutoFocus={onClosed}
          className="z-40 w-[22rem] max-w-[calc(100vw-2rem)] rounded-2xl border border-line bg-surface-strong p-2 text-ink shadow-xl outline-none"
        >
          <div className="flex items-center justify-between gap-2 px-2 py-1.5">
            <div className="flex min-w-0 items-center gap-2">
              <h2 className="text-sm font-semibold">{t("title")}</h2>
              {count > 0 ? (
                <span className="rounded-full bg-brand/10 px-2 py-0.5 text-xs font-semibold text-brand-deep">{t("unreadChip", { count })}</span>
              ) : null}
            </div>
            {count > 0 ? (
              <button
                type="button"
                {...markAll.press()}
                className="shrink-0 rounded-lg px-2 py-1 text-xs font-semibold text-brand-deep hover:bg-brand/10 aria-disabled:cursor-not-allowed aria-disabled:opacity-50"
              >
                {t("markAllRead")}
              </button>
            ) : null}
          </div>
          <div className="max-h-[22rem] overflow-y-auto">
            {loading && list.items.length === 0 ? (
              <div className="flex justify-center py-6">
                <Spinner className="h-5 w-5" label={t("loading")} />
              </div>
            ) : list.items.length === 0 ? (
              <p className="px-3 py-6 text-center text-sm text-muted">{t("empty")}</p>
            ) : (
              <ul className="flex flex-col gap-0.5">
                {list.items.map((n) => (
                  <NotificationRow key={n.id} notification={n} now={now} onMark={markOne} />
                ))}
              </ul>
            )}
          </div>
          <button
            type="button"
            onClick={openFullList}
            className={cn("mt-1 w-full rounded-xl border-t border-line px-3 py-2 text-center text-sm font-semibold text-brand-deep hover:bg-brand/10")}
          >
            {t("viewAll")}
          </button>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
