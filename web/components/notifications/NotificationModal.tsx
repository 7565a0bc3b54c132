"use client";

import { Search } from "lucide-react";
import { useTranslations } from "next-intl";
import { useCallback, useEffect, useRef, useState } from "react";
import type { NotificationsRead } from "@/components/notifications/NotificationDropdown";
import { NOTIFICATIONS_KEY } from "@/lib/requests/keys";
import { NotificationRow, RelativeTimeText, useMinuteClock, useTypeLabel } from "@/components/notifications/NotificationParts";
import { JourneyResponsiveModal } from "@/components/ui/JourneyResponsiveModal";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/Spinner";
import { notificationApi } from "@/lib/api/endpoints";
import {
  type AppNotification,
  emptyModal,
  filterNotifications,
  type ModalList,
  modalCanAdvance,
  modalFirstPage,
  modalLoadedItems,
  modalMarkIds,
  modalMarkOne,
  modalNextStep,
  modalPageItems,
  modalPageLoaded,
  modalPrevious,
  modalShowNext,
  PAGE_SIZE,
  readCount,
  toNotificationList,
  typesInOrder,
  unreadIds,
} from "@/lib/notifications/rules";
import { useRequests } from "@/lib/requests/hooks";
import { usePress } from "@/lib/requests/press";

type ReadFilter = "all" | "unread";

type ModalProps = { isOpen: boolean; onClose: () => void; onRead?: (read: NotificationsRead) => void };

export function NotificationModal({ isOpen, onClose, onRead }: ModalProps) {
  // Every opening starts afresh and loads the first page again.
  return isOpen ? <NotificationList onClose={onClose} onRead={onRead} /> : null;
}

function NotificationList({ onClose, onRead }: Omit<ModalProps, "isOpen">) {
  const t = useTranslations("Notifications.modal");
  const typeLabel = useTypeLabel();
  const now = useMinuteClock();
  const [state, setState] = useState<ModalList>(emptyModal);
  const stateRef = useRef<ModalList>(emptyModal);
  const [loading, setLoading] = useState(true);
  const loadingRef = useRef(true);
  const [search, setSearch] = useState("");
  const [readFilter, setReadFilter] = useState<ReadFilter>("all");
  const [typeFilter, setTypeFilter] = useState("all");
  // One list load at a time: a newer one (another read filter) calls off the older, and a read asks
  // again a load under way when it starts.
  const requests = useRequests();

  const update = useCallback((next: ModalList) => {
    stateRef.current = next;
    setState(next);
  }, []);

  const fetchPage = useCallback(
    async (filter: ReadFilter, offset: number, apply: (notifications: AppNotification[], unread: number) => ModalList) => {
      const outcome = await requests.load(NOTIFICATIONS_KEY, (signal) =>
        notificationApi.list({ unreadOnly: filter === "unread", limit: PAGE_SIZE, offset }, { signal }),
      );
      if (outcome.status === "cancelled") return;
      if (outcome.status === "ok") {
        const reply = toNotificationList(outcome.value);
        update(apply(reply.notifications, reply.unreadCount));
      } else console.error("Failed to load notifications:", outcome.error);
      loadingRef.current = false;
      setLoading(false);
    },
    [update, requests],
  );

  const startLoading = () => {
    loadingRef.current = true;
    setLoading(true);
  };

  useEffect(() => {
    // Started once the mount has committed, so a mount that strict mode takes back sends nothing.
    let live = true;
    void Promise.resolve().then(() => {
      if (live) void fetchPage("all", 0, (list, unread) => modalFirstPage(list, unread));
    });
    return () => {
      live = false;
    };
  }, [fetchPage]);

  const changeReadFilter = (filter: ReadFilter) => {
    setReadFilter(filter);
    startLoading();
    void fetchPage(filter, 0, (list, unread) => modalFirstPage(list, unread));
  };

  const next = () => {
    if (loadingRef.current) return;
    const step = modalNextStep(stateRef.current);
    if (step.kind === "show") update(modalShowNext(stateRef.current));
    else if (step.kind === "load") {
      startLoading();
      void fetchPage(readFilter, step.offset, (list, unread) => modalPageLoaded(stateRef.current, list, unread));
    }
  };

  const markOne = async (notification: AppNotification) => {
    const outcome = await requests.write(NOTIFICATIONS_KEY, (signal) => notificationApi.markSingleRead(notification.id, { signal }));
    if (outcome.status === "ok") {
      update(modalMarkOne(stateRef.current, notification.id));
      onRead?.({ ids: [notification.id], marked: 1 });
    } else if (outcome.status === "error") console.error("Failed to mark notification read:", outcome.error);
  };

  // Marks the unread ones shown at the press (the pages up to this one, through the search and the type
  // filter); one that arrives later, or that the user did not see, stays unread.
  const shownRef = useRef<AppNotification[]>([]);
  const markAll = usePress(async () => {
    const ids = unreadIds(shownRef.current);
    if (ids.length === 0) return;
    const outcome = await requests.write(NOTIFICATIONS_KEY, (signal) => notificationApi.markRead(ids, { signal }));
    if (outcome.status === "ok") {
      const marked = readCount(outcome.value, ids.length);
      update(modalMarkIds(stateRef.current, ids, marked));
      onRead?.({ ids, marked });
    } else if (outcome.status === "error") console.error("Failed to mark notifications read:", outcome.error);
  });

  const loaded = modalLoadedItems(state);
  const shown = filterNotifications(modalPageItems(state), search, typeFilter);
  useEffect(() => {
    shownRef.current = shown;
  });
  const types = typesInOrder(loaded);
  const canAdvance = modalCanAdvance(state);
  const selectClass = "h-9 rounded-xl border border-line bg-surface px-2 text-sm text-ink";

  return (
    <JourneyResponsiveModal
      open
      onClose={onClose}
      dialogLabel={t("title")}
      closeAriaLabel={t("close")}
      contentClassName="sm:max-w-2xl"
      innerClassName="flex min-h-0 flex-col gap-3 p-4 sm:p-6"
    >
      <header className="flex flex-col gap-3 pr-8">
        <div className="flex flex-wrap items-baseline gap-2">
          <h2 className="text-lg font-semibold">{t("title")}</h2>
          <span className="text-sm text-muted">{t("unreadCount", { count: state.unreadCount })}</span>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <label className="relative min-w-[12rem] flex-1">
            <span className="sr-only">{t("searchPlaceholder")}</span>
            <Search className="pointer-events-none absolute top-1/2 left-2.5 h-4 w-4 -translate-y-1/2 text-muted" aria-hidden />
            <input
              type="search"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              placeholder={t("searchPlaceholder")}
              className="h-9 w-full rounded-xl border border-line bg-surface pr-3 pl-8 text-sm text-ink placeholder:text-muted"
            />
          </label>
          <select aria-label={t("typeFilterLabel")} value={typeFilter} onChange={(event) => setTypeFilter(event.target.value)} className={selectClass}>
            <option value="all">{t("allTypes")}</option>
            {types.map((type) => (
              <option key={type} value={type}>
                {typeLabel(type)}
              </option>
            ))}
          </select>
          <select
            aria-label={t("readFilterLabel")}
            value={readFilter}
            onChange={(event) => changeReadFilter(event.target.value === "unread" ? "unread" : "all")}
            className={selectClass}
          >
            <option value="all">{t("allStatuses")}</option>
            <option value="unread">{t("unreadOnly")}</option>
          </select>
          <button
            type="button"
            disabled={state.unreadCount === 0}
            {...markAll.press()}
            title={state.unreadCount === 0 ? t("markAllHintNone") : t("markAllHint")}
            className="h-9 rounded-xl px-3 text-sm font-semibold text-brand-deep hover:bg-brand/10 disabled:cursor-not-allowed disabled:opacity-50 aria-disabled:cursor-not-allowed aria-disabled:opacity-50"
          >
            {t("markAllRead")}
          </button>
        </div>
      </header>

      {/* The rows scroll between the header and the footer, never under the footer. */}
      <div className="min-h-[12rem] flex-1 overflow-y-auto">
        {loading && shown.length === 0 ? (
          <div className="flex justify-center py-10">
            <Spinner className="h-5 w-5" label={t("loadingMore")} />
          </div>
        ) : shown.length === 0 ? (
          <div className="py-10 text-center">
            <p className="text-sm font-semibold">{t("emptyTitle")}</p>
            <p className="mt-1 text-sm text-muted">{t("emptyDescription")}</p>
          </div>
        ) : (
          <ul className="flex flex-col gap-0.5" aria-label={t("title")}>
            {shown.map((n) => (
              <NotificationRow
                key={n.id}
                notification={n}
                now={now}
                onMark={markOne}
                trailing={
                  <span className="flex shrink-0 flex-col items-end gap-1 text-xs text-muted">
                    <RelativeTimeText createdAt={n.created_at} now={now} />
                    <span
                      className={cn(
                        "rounded-full px-2 py-0.5 font-semibold",
                        n.is_read ? "bg-black/5 text-muted dark:bg-white/10" : "bg-brand/10 text-brand-deep",
                      )}
                    >
                      {n.is_read ? typeLabel(n.type) : t("unreadBadge")}
                    </span>
                  </span>
                }
              />
            ))}
          </ul>
        )}
        {canAdvance ? (
          <button
            type="button"
            onClick={next}
            disabled={loading}
            className="mx-auto mt-3 flex rounded-xl border border-line px-4 py-2 text-sm font-semibold text-ink hover:bg-black/5 disabled:opacity-60"
          >
            {loading ? t("loadingMore") : t("loadMore")}
          </button>
        ) : null}
      </div>

      <footer className="flex flex-wrap items-center justify-between gap-2 border-t border-line pt-3 text-sm">
        <span className="text-muted">
          {shown.length > 0 ? t("showing", { count: shown.length, total: loaded.length }) : t("showingNone", { total: loaded.length })}
        </span>
        <div className="flex items-center gap-2">
          <button
            type="button"
            onClick={() => update(modalPrevious(stateRef.current))}
            disabled={state.page <= 1}
            className="rounded-lg border border-line px-3 py-1.5 font-semibold disabled:opacity-50"
          >
            {t("previous")}
          </button>
          <span data-testid="notification-page" className="min-w-[1.5rem] text-center tabular-nums">
            {state.page}
          </span>
          <button
            type="button"
            onClick={next}
            disabled={!canAdvance || loading}
            className="rounded-lg border border-line px-3 py-1.5 font-semibold disabled:opacity-50"
          >
            {t("next")}
          </button>
        </div>
      </footer>
    </JourneyResponsiveModal>
  );
}
