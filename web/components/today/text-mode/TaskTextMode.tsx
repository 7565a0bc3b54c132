"use client";

import { RefreshCw } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { type KeyboardEvent, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { cn } from "@/components/ui/cn";
import { JourneyResponsiveModal } from "@/components/ui/JourneyResponsiveModal";
import { TaskTextEditor, type BadgeState } from "@/components/today/text-mode/TaskTextEditor";
import { TaskTextShell } from "@/components/today/text-mode/TaskTextShell";
import { TaskTextSyncController } from "@/components/today/text-mode/sync-controller";
import type { TextSyncState } from "@/components/today/text-mode/sync-state";
import { browserTimeZone } from "@/components/today/today-rules";
import { tasksApi } from "@/lib/api/endpoints";
import { useAuth } from "@/lib/auth/AuthProvider";
import { useErrorText } from "@/lib/errors/error-text";
import { parseTaskText } from "@/lib/checklist/parse";
import { afterFrame } from "@/lib/slices/slices";
import { TASK_TEXT_DIAGNOSTIC_MESSAGE_KEYS, type TaskTextHeaderLabels } from "@/lib/checklist/types";
import { useRequestStore } from "@/lib/requests/provider";
import type { DaySectionsView } from "@/lib/tasks/day-records";

function sessionStore(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.sessionStorage;
  } catch {
    return null;
  }
}

export function badgeStateOf(state: TextSyncState, hasLocalChanges: boolean): BadgeState {
  if (state.error || state.syncState === "retryable_error" || state.syncState === "conflicted" || state.pendingRemote) return "error";
  if (state.loading || state.refreshing || state.syncState === "saving") return "syncing";
  if (hasLocalChanges || state.syncState === "dirty") return "dirty";
  return "synced";
}

type Translate = (key: string, values?: Record<string, string | number>) => string;

export function badgeTextOf(t: Translate, state: TextSyncState, badge: BadgeState): string {
  if (state.error) return t("sync.error");
  if (state.syncState === "retryable_error") return t("sync.saveFailed");
  if (state.syncState === "conflicted") return t("sync.conflict");
  if (state.pendingRemote) return t("sync.remoteUpdate");
  if (state.syncState === "saving") return t("sync.saving");
  if (state.syncState === "saved") return t("sync.saved");
  if (badge === "syncing") return t("sync.syncing");
  if (badge === "dirty") return t("sync.localDraft");
  return t("sync.synced");
}

function statusLabelsOf(t: Translate, state: TextSyncState): Record<BadgeState, string> {
  return {
    synced: state.syncState === "saved" ? t("sync.saved") : t("sync.synced"),
    syncing: state.syncState === "saving" ? t("sync.saving") : t("sync.syncing"),
    error:
      state.syncState === "conflicted"
        ? t("sync.conflict")
        : state.pendingRemote
          ? t("sync.remoteUpdate")
          : state.syncState === "retryable_error"
            ? t("sync.saveFailed")
            : t("sync.error"),
    dirty: t("sync.localDraft"),
  };
}

// Month, day, hour and minute of the pending snapshot's stamp in its own zone, written the way the
// user's language writes them (24-hour clock), or the raw text when it is no time.
function formatRemoteTime(stamp: string, timeZone: string, locale: string): string {
  const at = Date.parse(stamp);
  if (!Number.isFinite(at)) return stamp;
  try {
    return new Intl.DateTimeFormat(locale, { timeZone, month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(at);
  } catch {
    return stamp;
  }
}

const notice = "rounded-2xl border px-4 py-3 text-sm";
// Made once: the page is drawn again on every key typed in the editor.
const REFRESH_ICON = <RefreshCw className="h-4 w-4" aria-hidden />;
const REFRESH_ICON_BUSY = <RefreshCw className="h-4 w-4 animate-spin" aria-hidden />;

// The notice of a change made elsewhere sits beside the editor; F6 moves between the two.
const REMOTE_NOTICE_ID = "task-text-remote-notice";
export const NOTICE_KEY = "F6";

type Props = {
  onBack: () => void;
  refreshToken?: number;
  // Told after every batch the service took (also one that ends after the mode was left), so that the
  // page can reload what it shows elsewhere. Read once, when the mode opens: hand a stable function.
  onSaved?: () => void;
};

// The draft kept in the window's storage belongs to the signed-in account: the mode waits for the
// account to be known and starts afresh (with that account's draft) when another one signs in.
export function TaskTextMode(props: Props) {
  const { user, loading } = useAuth();
  if (loading && !user) return null;
  const userId = user?.id ?? null;
  return <TaskTextModeOf key={userId ?? ""} userId={userId} {...props} />;
}

function TaskTextModeOf({ onBack, refreshToken = 0, onSaved, userId }: Props & { userId: string | null }) {
  const t = useTranslations("TodayPage.textMode");
  const tRoot = useTranslations("TodayPage");
  const locale = useLocale();
  const labels: TaskTextHeaderLabels = useMemo(() => ({ today: t("sectionHeaders.today"), tomorrow: t("sectionHeaders.tomorrow") }), [t]);
  const store = useRequestStore();
  const [controller] = useState(
    () =>
      new TaskTextSyncController({
        store,
        api: {
          getDaySections: async (zone) => (await tasksApi.getDaySections(zone)) as unknown as DaySectionsView,
          batchTreeMutate: async (request, signal) => {
            const replyText = await tasksApi.batchTreeMutate(request, signal);
            onSaved?.();
            return { replyText };
          },
        },
        timeZone: browserTimeZone(),
        labels,
        storage: sessionStore(),
        userId,
        idle: afterFrame,
      }),
  );
  const state = useSyncExternalStore(controller.subscribe, controller.getState, controller.getState);

  // Each start is paired with its own end: under React's rehearsal mount the controller is closed and
  // opened again, and the rehearsal's load is dropped in favour of the second one.
  useEffect(() => {
    controller.open();
    void controller.load();
    return () => controller.dispose();
  }, [controller]);

  // A draft still waiting for a pause in typing is written when the page is left or hidden.
  useEffect(() => {
    const flush = () => controller.flushDraft();
    const onVisibility = () => {
      if (document.visibilityState === "hidden") flush();
    };
    window.addEventListener("pagehide", flush);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("pagehide", flush);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [controller]);

  useEffect(() => {
    controller.setLabels(labels);
  }, [controller, labels]);

  useEffect(() => {
    if (refreshToken > 0) void controller.reload();
  }, [controller, refreshToken]);

  // The draft's findings come from the controller, which works them out between frames once the keys
  // pause: a parse of a long day on every key, or in a render, would hold the keys up.
  const diagnostics = useMemo(
    () => state.diagnostics.map((d) => ({ ...d, message: tRoot(TASK_TEXT_DIAGNOSTIC_MESSAGE_KEYS[d.code]) })),
    [state.diagnostics, tRoot],
  );
  const hasLocalChanges = controller.hasLocalChanges;
  const badge = badgeStateOf(state, hasLocalChanges);
  const badgeText = badgeTextOf(t, state, badge);
  const statusLabels = statusLabelsOf(t, state);
  const { data, baseDocument, pendingRemote } = state;
  // The service's words for the conflict, in the interface's language when its code is known.
  const errorText = useErrorText();
  const conflict = pendingRemote?.conflict;
  const conflictText = conflict && (conflict.message || conflict.code) ? errorText(conflict, "") : "";
  const baseHasNodes = baseDocument?.lines.some((line) => line.kind === "task" || line.kind === "step" || line.kind === "substep") ?? false;
  const busy = state.loading || state.refreshing;

  // The editor and the notice of a change made elsewhere: the notice never takes the focus (the user may
  // be typing); F6 goes to its first button and back, Escape goes back to the editor.
  const area = useRef<HTMLDivElement>(null);
  const focusEditor = useCallback(() => {
    const content = area.current?.querySelector<HTMLElement>(".cm-content");
    content?.focus({ preventScroll: true });
    return content ?? null;
  }, []);
  const toNotice = useCallback(() => {
    const first = document.getElementById(REMOTE_NOTICE_ID)?.querySelector<HTMLElement>("button");
    if (!first) return false;
    first.focus();
    return true;
  }, []);
  const onNoticeKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Escape" && event.key !== NOTICE_KEY) return;
    event.preventDefault();
    focusEditor();
  };
  const replaceWithLatest = () => {
    controller.replaceWithLatest();
    focusEditor();
  };
  const copyDraft = () => void controller.copyDraft(typeof navigator === "undefined" ? null : navigator.clipboard);

  const refreshButton = (
    <button
      type="button"
      onClick={() => void controller.refresh()}
      disabled={busy}
      aria-label={t("refresh")}
      title={t("refresh")}
      className="rounded-xl p-2 text-muted transition hover:bg-black/5 hover:text-ink disabled:opacity-50"
    >
      {busy ? REFRESH_ICON_BUSY : REFRESH_ICON}
    </button>
  );

  return (
    <TaskTextShell backLabel={t("back")} tabLabel={t("tab")} syncStatusLabel={badgeText} syncState={badge} onBack={onBack} actions={refreshButton}>
      {state.loading && !data ? (
        <div className={cn(notice, "border-line bg-surface")} aria-busy="true">
          <p className="font-semibold text-ink">{t("loadingTitle")}</p>
          <p className="text-muted">{t("loadingDescription")}</p>
        </div>
      ) : null}
      {!data && !state.loading && state.error ? (
        <div
          role="alert"
          className={cn(
            notice,
            "grid justify-items-start gap-2 border-red-200 bg-red-50 text-red-900 dark:border-red-400/30 dark:bg-red-500/10 dark:text-red-100",
          )}
        >
          <p className="font-semibold">{t("loadFailedTitle")}</p>
          <p>{t("loadFailedDescription")}</p>
          <button type="button" onClick={() => void controller.load()} className="rounded-lg bg-red-600 px-3 py-1.5 font-semibold text-white">
            {t("retry")}
          </button>
        </div>
      ) : null}
      {data && state.error ? (
        <div className={cn(notice, "border-amber-200 bg-amber-50 text-amber-900 dark:border-amber-400/30 dark:bg-amber-500/10 dark:text-amber-100")}>
          {hasLocalChanges ? t("staleWarningDraft") : t("staleWarning")}
        </div>
      ) : null}
      {data && state.syncState === "retryable_error" ? (
        <div
          role="alert"
          className={cn(
            notice,
            "flex flex-wrap items-center justify-between gap-2 border-red-200 bg-red-50 text-red-900 dark:border-red-400/30 dark:bg-red-500/10 dark:text-red-100",
          )}
        >
          <span>{t("saveFailed")}</span>
          <button type="button" onClick={() => controller.retry()} className="rounded-lg bg-red-600 px-3 py-1.5 font-semibold text-white">
            {t("retry")}
          </button>
        </div>
      ) : null}
      {data && state.restoredDraft ? (
        <div className={cn(notice, "border-sky-200 bg-sky-50 text-sky-900 dark:border-sky-400/30 dark:bg-sky-500/10 dark:text-sky-100")}>
          {t("draftRestored")}
        </div>
      ) : null}
      {/* A live region that is always there, so a change found while the user types is read out politely
          without moving the focus or taking a key. */}
      <div id={REMOTE_NOTICE_ID} role="status" onKeyDown={onNoticeKey}>
        {data && pendingRemote ? (
          <div
            className={cn(
              notice,
              "grid justify-items-start gap-2 border-amber-300 bg-amber-50 text-amber-950 dark:border-amber-400/30 dark:bg-amber-500/10 dark:text-amber-100",
            )}
          >
            <p>{pendingRemote.reason === "conflict" ? t("conflictNotice") : t("remoteUpdateNotice")}</p>
            {conflictText ? <p className="font-medium">{conflictText}</p> : null}
            <p className="text-xs">{t("noticeKeys")}</p>
            {state.copyFeedback !== "idle" && !state.dialogOpen ? (
              <p className={cn("text-sm", state.copyFeedback === "copied" ? "text-emerald-700 dark:text-emerald-400" : "text-danger")}>
                {state.copyFeedback === "copied" ? t("dialog.copied") : t("dialog.copyFailed")}
              </p>
            ) : null}
            <div className="flex flex-wrap gap-2">
              <button
                type="button"
                aria-keyshortcuts={NOTICE_KEY}
                onClick={copyDraft}
                className="rounded-lg border border-amber-700 px-3 py-1.5 font-semibold text-amber-900 dark:text-amber-100"
              >
                {t("dialog.copy")}
              </button>
              <button
                type="button"
                onClick={replaceWithLatest}
                className="rounded-lg border border-amber-700 px-3 py-1.5 font-semibold text-amber-900 dark:text-amber-100"
              >
                {t("dialog.replace")}
              </button>
              <button type="button" onClick={() => controller.openDialog()} className="rounded-lg bg-amber-700 px-3 py-1.5 font-semibold text-white">
                {t("resolveConflict")}
              </button>
            </div>
          </div>
        ) : null}
      </div>
      {data && diagnostics.length ? (
        <div role="alert" className={cn(notice, "border-red-200 bg-red-50 text-red-900 dark:border-red-400/30 dark:bg-red-500/10 dark:text-red-100")}>
          <p className="font-medium">{t("validationPaused")}</p>
          <ul className="mt-1 list-disc pl-5">
            {diagnostics.slice(0, 50).map((d) => (
              <li key={`${d.lineNumber}-${d.code}-${d.fromOffset}`}>{tRoot("textMode.validation.lineIssue", { line: d.lineNumber, message: d.message })}</li>
            ))}
          </ul>
        </div>
      ) : null}
      {data && baseDocument && !baseHasNodes ? (
        <div className={cn(notice, "border-line bg-surface")}>
          <p className="font-semibold text-ink">{t("emptyTitle")}</p>
          <p className="text-muted">{t("emptyDescription")}</p>
        </div>
      ) : null}
      {data && baseDocument ? (
        <div ref={area} className="contents">
          <TaskTextEditor
            value={state.draftText}
            baseText={baseDocument.text}
            headerLabels={state.labels}
            diagnostics={diagnostics}
            syncState={badge}
            statusLabels={statusLabels}
            parse={(text) => parseTaskText(text, state.labels)}
            labels={{
              editorAriaLabel: t("editorAriaLabel"),
              lineCountSuffix: t("lineCountSuffix"),
              completedCountSuffix: t("completedCountSuffix"),
              newTaskHint: t("hints.newTask"),
              doneHint: t("hints.done"),
              enterHint: t("hints.enter"),
              tabHint: t("hints.tab"),
              leaveHint: t("hints.leave"),
            }}
            onChange={(change) => controller.edit(change.text)}
            onCommit={() => controller.saveNow()}
            onLeaveKey={toNotice}
            leaveKey={NOTICE_KEY}
            describedBy={pendingRemote ? REMOTE_NOTICE_ID : undefined}
          />
        </div>
      ) : null}
      <JourneyResponsiveModal
        open={state.dialogOpen && Boolean(pendingRemote)}
        onClose={() => controller.cancelDialog()}
        dialogLabel={t("dialog.title")}
        closeAriaLabel={t("dialog.cancel")}
        fallbackFocus={focusEditor}
      >
        {pendingRemote ? (
          <div className="grid gap-3">
            <h2 className="text-lg font-bold text-ink">{t("dialog.title")}</h2>
            <p className="text-sm text-muted">{t("dialog.description")}</p>
            <p className="text-sm text-ink">
              {t("dialog.remoteSyncedAt", {
                time: formatRemoteTime(pendingRemote.snapshot.server_snapshot_at, pendingRemote.snapshot.timezone, locale),
              })}
            </p>
            {conflictText ? <p className="text-sm font-medium text-ink">{conflictText}</p> : null}
            {state.copyFeedback !== "idle" ? (
              <p role="status" className={cn("text-sm", state.copyFeedback === "copied" ? "text-emerald-700 dark:text-emerald-400" : "text-danger")}>
                {state.copyFeedback === "copied" ? t("dialog.copied") : t("dialog.copyFailed")}
              </p>
            ) : null}
            <div className="flex flex-wrap justify-end gap-2 pt-2">
              <button type="button" onClick={copyDraft} className="rounded-xl border border-line px-3 py-2 text-sm font-semibold text-ink hover:bg-black/5">
                {t("dialog.copy")}
              </button>
              <button
                type="button"
                onClick={() => controller.cancelDialog()}
                className="rounded-xl px-3 py-2 text-sm font-semibold text-muted hover:bg-black/5"
              >
                {t("dialog.cancel")}
              </button>
              <button
                type="button"
                onClick={() => controller.replaceWithLatest()}
                className="rounded-xl bg-brand px-3 py-2 text-sm font-semibold text-on-brand hover:bg-brand-strong"
              >
                {t("dialog.replace")}
              </button>
            </div>
          </div>
        ) : null}
      </JourneyResponsiveModal>
    </TaskTextShell>
  );
}
