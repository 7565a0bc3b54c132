"use client";

import { RefreshCw, Search, X } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { useRouter } from "next/navigation";
import { startTransition, useCallback, useDeferredValue, useEffect, useMemo, useState } from "react";
import { AiHelperFrame } from "@/components/ai-helper/AiHelperFrame";
import { useAiHelper } from "@/components/ai-helper/useAiHelper";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { QuickTimerProvider, QuickTimerToast } from "@/components/quick-timer";
import { InboxTaskTabs } from "@/components/tasks/InboxTaskTabs";
import { usePageRefreshFlag } from "@/components/tasks/usePageRefreshFlag";
import { TimelineSection } from "@/components/timeline/TimelineSection";
import { cn } from "@/components/ui/cn";
import { useFocusHandoff, useRetryFocus } from "@/components/ui/focus-handoff";
import { toast } from "@/components/ui/toast-store";
import { handleTimelineTaskAiAssist } from "@/lib/ai-helper/task-assist";
import { taskApi } from "@/lib/api/endpoints";
import { formatLocalizedDateTime } from "@/lib/locale/format";
import { useRequests } from "@/lib/requests/hooks";
import { taskKey } from "@/lib/requests/keys";
import type { Send } from "@/lib/requests/requests";
import { normalizeTaskCompletion } from "@/lib/tasks/completion";
import { buildTaskPageHref } from "@/lib/tasks/links";
import type { Task, TaskListResult, TaskQuickAction, TaskSearchResult, TimelineSectionData, TimelineTask } from "@/lib/tasks/records";
import { regroupNeedsBreakdown, sortTaskList, toTimelineTask, type TimelineLabels } from "@/lib/tasks/task-list";

export const LIST_KEYS = ["active", "draft", "deferred", "completed", "archived"] as const;
type ListKey = (typeof LIST_KEYS)[number];
type Filter = "all" | ListKey;
const FILTERS: Filter[] = ["all", ...LIST_KEYS];
const STAT_KEYS: ListKey[] = ["active", "draft", "completed", "archived"];
const PAGED: ListKey[] = ["completed", "archived"];
const LOAD_ORDER = ["active", "in_progress", "draft", "deferred", "completed", "archived"] as const;

type Lists = Record<ListKey, Task[]>;
type Totals = Record<ListKey, number>;
const emptyLists = (): Lists => ({ active: [], draft: [], deferred: [], completed: [], archived: [] });
const zeroTotals = (): Totals => ({ active: 0, draft: 0, deferred: 0, completed: 0, archived: 0 });

// Keys of the request module: the lists, the search, a list's next page, one task's writes.
const LISTS_KEY = "task-list";
const SEARCH_KEY = "task-search";
const moreKey = (key: ListKey) => `task-list-more:${key}`;

const searchStatuses = (filter: Filter): string[] | undefined => (filter === "all" ? undefined : filter === "active" ? ["active", "in_progress"] : [filter]);

// The search field keeps the text as typed; the page gets the trimmed text through a deferred update, and
// re-renders its list as a transition, so typing never waits for the list.
function TaskSearchField({ onQueryChange }: { onQueryChange: (query: string) => void }) {
  const t = useTranslations("TasksPage");
  const [text, setText] = useState("");
  const deferred = useDeferredValue(text.trim());
  useEffect(() => {
    startTransition(() => onQueryChange(deferred));
  }, [deferred, onQueryChange]);
  return (
    <label className="relative block">
      <Search className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-muted" aria-hidden />
      <input
        type="search"
        value={text}
        onChange={(event) => setText(event.target.value)}
        placeholder={t("searchPlaceholder")}
        aria-label={t("searchPlaceholder")}
        className="h-11 w-full rounded-xl border border-line bg-field pl-9 pr-10 text-[15px] text-ink outline-none focus:border-brand focus:ring-4 focus:ring-brand/15"
      />
      {text ? (
        <button
          type="button"
          onClick={() => setText("")}
          aria-label={t("clearSearch")}
          className="absolute right-2 top-1/2 -translate-y-1/2 rounded-lg p-1 text-muted hover:text-ink"
        >
          <X className="h-4 w-4" aria-hidden />
        </button>
      ) : null}
    </label>
  );
}

// The title button of the first row, in the page's order, whose task is one of `ids`.
function firstRowOf(ids: ReadonlySet<string>): HTMLElement | null {
  if (ids.size === 0) return null;
  const row = Array.from(document.querySelectorAll<HTMLElement>("li[data-task-id]")).find((element) => ids.has(element.dataset.taskId ?? ""));
  return row?.querySelector<HTMLElement>("button") ?? null;
}

const loadMoreButton = (key: ListKey) => document.querySelector<HTMLElement>(`button[data-load-more="${key}"]`);

function TasksPageContent() {
  const t = useTranslations("TasksPage");
  const locale = useLocale();
  const router = useRouter();
  const helper = useAiHelper();

  const [lists, setLists] = useState<Lists>(emptyLists);
  const [totals, setTotals] = useState<Totals>(zeroTotals);
  const [firstLoad, setFirstLoad] = useState(true);
  const [refreshing, setRefreshing] = useState(false);
  const [searching, setSearching] = useState(false);
  const [loadingMore, setLoadingMore] = useState<Record<string, boolean>>({});
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState<Filter>("all");
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<Task[]>([]);
  const [searchTotal, setSearchTotal] = useState(0);
  // The mount, the refresh flag and every row action reload the lists, and the loads overlap: a newer
  // load calls off the one before and the pages of "more" asked for before it, a load waits for the row
  // actions under way, and leaving the page calls them all off.
  const requests = useRequests();
  const { heading, onRetry } = useRetryFocus();
  const handOff = useFocusHandoff();

  const loadLists = useCallback(
    async (asRefresh: boolean) => {
      for (const key of PAGED) requests.cancel(moreKey(key));
      setLoadingMore({});
      if (asRefresh) setRefreshing(true);
      setError(null);
      const outcome = await requests.load(LISTS_KEY, (signal) =>
        Promise.all(
          LOAD_ORDER.map(
            (status) =>
              taskApi.list({ status, offset: 0, limit: status === "completed" || status === "archived" ? 50 : 200 }, { signal }) as Promise<TaskListResult>,
          ),
        ),
      );
      if (outcome.status === "cancelled") return;
      try {
        if (outcome.status === "error") throw outcome.error;
        const replies = outcome.value;
        const [active, inProgress, draftStored, deferredStored, completed, archived] = replies.map((r) => ({
          tasks: (r.tasks ?? []).map((task) => normalizeTaskCompletion(task)),
          total: r.total ?? 0,
        }));
        const open = regroupNeedsBreakdown({
          active: { tasks: [...active.tasks, ...inProgress.tasks], total: active.total + inProgress.total },
          draft: draftStored,
          deferred: deferredStored,
        });
        setLists({
          active: sortTaskList(open.active.tasks),
          draft: sortTaskList(open.draft.tasks),
          deferred: sortTaskList(open.deferred.tasks),
          completed: sortTaskList(completed.tasks),
          archived: sortTaskList(archived.tasks),
        });
        setTotals({
          active: open.active.total,
          draft: open.draft.total,
          deferred: open.deferred.total,
          completed: completed.total,
          archived: archived.total,
        });
      } catch (failure) {
        console.error("Failed to load tasks:", failure);
        setError(t("errors.loadTasks"));
      } finally {
        setFirstLoad(false);
        setRefreshing(false);
      }
    },
    [t, requests],
  );

  const runSearch = useCallback(
    async (q: string, f: Filter) => {
      if (!q) {
        requests.cancel(SEARCH_KEY);
        setResults([]);
        setSearchTotal(0);
        setSearching(false);
        return;
      }
      setSearching(true);
      setError(null);
      const outcome = await requests.load(
        SEARCH_KEY,
        (signal) => taskApi.search({ q, mode: "hybrid", status: searchStatuses(f), limit: 100, offset: 0 }, { signal }) as Promise<TaskSearchResult>,
      );
      if (outcome.status === "cancelled") return;
      if (outcome.status === "ok") {
        const reply = outcome.value;
        startTransition(() => {
          setResults((reply.results ?? []).map((r) => normalizeTaskCompletion(r.task)));
          setSearchTotal(reply.total ?? 0);
        });
      } else {
        console.error("Failed to search tasks:", outcome.error);
        setResults([]);
        setSearchTotal(0);
        setError(t("errors.searchTasks"));
      }
      setSearching(false);
    },
    [t, requests],
  );

  // Loads start after the render that asked for them.
  useEffect(() => {
    void Promise.resolve().then(() => loadLists(false));
  }, [loadLists]);

  useEffect(() => {
    void Promise.resolve().then(() => startTransition(() => void runSearch(query, filter)));
  }, [query, filter, runSearch]);

  const searchMode = query !== "";
  const refresh = useCallback(() => {
    if (searchMode) void runSearch(query, filter);
    else void loadLists(true);
  }, [searchMode, query, filter, runSearch, loadLists]);
  usePageRefreshFlag("tasks", refresh);

  // The button stays focusable while its page loads (a disabled one would drop the focus to the page's
  // body); once the page is in, the focus goes on to the first row it brought, or stays on the button
  // while more remain and nothing new can take it, or falls back to the row the list ended with.
  const loadMore = async (key: ListKey, button: HTMLElement) => {
    if (loadingMore[key] || lists[key].length >= totals[key]) return;
    const shownBefore = new Set(lists[key].map((task) => task.id));
    const lastShown = lists[key].at(-1)?.id;
    // The lists loaded again meanwhile call this page off: its offset belongs to the old ones.
    setLoadingMore((m) => ({ ...m, [key]: true }));
    const outcome = await requests.load(
      moreKey(key),
      (signal) => taskApi.list({ status: key, limit: 50, offset: lists[key].length }, { signal }) as Promise<TaskListResult>,
    );
    if (outcome.status === "cancelled") return;
    try {
      if (outcome.status === "error") throw outcome.error;
      const reply = outcome.value;
      const more = (reply.tasks ?? []).map((task) => normalizeTaskCompletion(task));
      setLists((l) => {
        // A list loaded again after this page was asked for may hold some of its tasks already.
        const shown = new Set(l[key].map((task) => task.id));
        return { ...l, [key]: sortTaskList([...l[key], ...more.filter((task) => !shown.has(task.id))]) };
      });
      setTotals((tt) => ({ ...tt, [key]: reply.total ?? tt[key] }));
      // A reload of the lists cancels this page, so the list it was asked for is still the one shown.
      const fresh = new Set(more.map((task) => task.id).filter((id) => !shownBefore.has(id)));
      handOff(() => firstRowOf(fresh) ?? loadMoreButton(key) ?? firstRowOf(new Set(lastShown === undefined ? [] : [lastShown])), button);
    } catch (failure) {
      console.error("Failed to load more tasks:", failure);
      toast({ variant: "destructive", title: t("errors.loadMoreTitle"), description: t(`errors.loadMore.${key}`) });
    } finally {
      setLoadingMore((m) => ({ ...m, [key]: false }));
    }
  };

  const labels: TimelineLabels = useMemo(
    () => ({
      completedAt: (date) => t("timeLabels.completedAt", { date }),
      waitingDecompose: t("timeLabels.waitingDecompose"),
      deferred: t("timeLabels.deferred"),
      archived: t("timeLabels.archived"),
      readyAnytime: t("timeLabels.readyAnytime"),
      aiRunning: t("status.aiRunning"),
      formatDateTime: (iso) => formatLocalizedDateTime(iso, locale, { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" }) ?? iso,
    }),
    [t, locale],
  );

  const sections: TimelineSectionData[] = useMemo(() => {
    const convert = (tasks: Task[]) => tasks.map((task) => toTimelineTask(task, labels));
    if (searchMode) {
      if (!results.length) return [];
      return [
        {
          key: filter,
          title: t("searchResults", { total: searchTotal }),
          date: "search",
          tasks: convert(results),
          task_count: searchTotal,
          is_collapsed: false,
        },
      ];
    }
    const section = (key: ListKey): TimelineSectionData => ({
      key,
      title: t(`filters.${key}`),
      date: key,
      tasks: convert(lists[key]),
      task_count: totals[key],
      is_collapsed: key === "completed" || key === "archived",
    });
    if (filter === "all") return LIST_KEYS.filter((key) => totals[key] > 0).map(section);
    return [section(filter)];
  }, [searchMode, results, searchTotal, filter, lists, totals, labels, t]);

  const total = LIST_KEYS.reduce((sum, key) => sum + totals[key], 0);

  // A row's action: one at a time per task (a press while one of its task is on its way is ignored: a
  // double-click does it once), the lists loaded under way are asked again after it, and the lists are
  // reloaded once it is done; a failed one says so instead of passing silently.
  const act = async (id: string, work: Send<unknown>) => {
    if (requests.writePending(taskKey(id))) return;
    const outcome = await requests.write(taskKey(id), async (signal) => {
      const inner = await requests.write(LISTS_KEY, work, { signal });
      if (inner.status === "error") throw inner.error;
      return inner;
    });
    if (outcome.status === "error") {
      console.error("Task action failed:", outcome.error);
      toast({ variant: "destructive", title: t("errors.actionTitle"), description: t("errors.actionDescription") });
      return;
    }
    refresh();
  };

  const openTask = (task: TimelineTask, autoFocusTitle = false) => router.push(buildTaskPageHref(task.id, { sourcePage: "tasks", autoFocusTitle }));
  const onTaskAiAssist = (task: TimelineTask, quickAction?: TaskQuickAction) =>
    handleTimelineTaskAiAssist({
      task,
      quickAction,
      openAiHelper: helper.openWithTab,
      openAiHelperWithAction: helper.openWithAction,
      openDecomposeTask: (target) => router.push(buildTaskPageHref(target.id, { sourcePage: "tasks" })),
      treatDraftAsDecompose: true,
    });

  const busy = refreshing || searching;
  const emptyKey = searchMode ? "search" : filter === "all" ? "all" : "filtered";

  return (
    <AiHelperFrame activeKey="inbox" helper={helper}>
      <div className="mx-auto grid max-w-4xl grid-cols-[minmax(0,1fr)] gap-5">
        <header className="grid gap-4">
          <div className="flex items-center justify-between gap-3">
            <h1 ref={heading} className="text-2xl font-bold text-ink">
              {t("title", { total })}
            </h1>
            <button
              type="button"
              onClick={refresh}
              disabled={busy}
              className="inline-flex items-center gap-2 rounded-xl border border-line bg-surface-strong px-3 py-2 text-sm font-medium text-ink transition hover:border-brand/50 disabled:opacity-60"
            >
              <RefreshCw className={cn("h-4 w-4", busy && "animate-spin")} aria-hidden />
              {busy ? t("refreshing") : t("refresh")}
            </button>
          </div>
          <InboxTaskTabs active="tasks" taskCount={total} />
        </header>

        <div className="grid grid-cols-2 gap-3 sm:grid-cols-4">
          {STAT_KEYS.map((key) => (
            <button
              key={key}
              type="button"
              onClick={() => setFilter(key)}
              aria-pressed={filter === key}
              className={cn(
                "rounded-2xl border bg-surface-strong p-4 text-left transition hover:border-brand/50",
                filter === key ? "border-brand ring-2 ring-brand/30" : "border-line",
              )}
            >
              <span className="block text-sm text-muted">{t(`filters.${key}`)}</span>
              <span className="mt-1 block text-2xl font-bold text-ink">{totals[key]}</span>
            </button>
          ))}
        </div>

        <div className="grid gap-2">
          <TaskSearchField onQueryChange={setQuery} />
          {searchMode ? <p className="text-sm text-muted">{t("resultCount", { total: searchTotal })}</p> : null}
        </div>

        <div className="flex flex-wrap gap-2" role="group" aria-label={t("filterLabel")}>
          {FILTERS.map((key) => (
            <button
              key={key}
              type="button"
              onClick={() => setFilter(key)}
              aria-pressed={filter === key}
              className={cn(
                "rounded-full border px-3 py-1.5 text-sm font-medium transition",
                filter === key ? "border-brand bg-brand text-on-brand" : "border-line bg-surface-strong text-muted hover:text-ink",
              )}
            >
              {t(`filters.${key}`)}
            </button>
          ))}
        </div>

        {error && !firstLoad ? (
          <div
            role="alert"
            className="flex flex-wrap items-center justify-between gap-3 rounded-2xl border border-danger/40 bg-danger/5 p-4 text-sm text-danger"
          >
            <span>{error}</span>
            <button
              type="button"
              onClick={(event) => onRetry(event, () => loadLists(true))}
              className="rounded-lg border border-danger/40 px-3 py-1.5 font-medium"
            >
              {t("retry")}
            </button>
          </div>
        ) : (
          <TimelineSection
            sections={sections}
            loading={searchMode ? searching : firstLoad}
            showOptimizeButton={false}
            emptyTitle={t(`empty.${emptyKey}Title`)}
            emptyDescription={t(`empty.${emptyKey}Description`)}
            onTaskClick={(task) => openTask(task)}
            onEdit={(task) => openTask(task, true)}
            onToggleMustDoToday={(id, mustDo) => act(id, (signal) => taskApi.update(id, { must_do_today: mustDo }, { signal }))}
            onMarkInProgress={(id) => act(id, (signal) => taskApi.update(id, { status: "in_progress" }, { signal }))}
            onComplete={(id) => act(id, (signal) => taskApi.complete(id, { signal }))}
            onSnooze={(id, minutes) => act(id, (signal) => taskApi.snooze(id, { snooze_minutes: minutes }, { signal }))}
            onDelete={(id) => act(id, (signal) => taskApi.delete(id, { signal }))}
            onTaskAiAssist={onTaskAiAssist}
            renderSectionFooter={(section) => {
              const key = section.key as ListKey;
              if (searchMode || !PAGED.includes(key) || totals[key] <= lists[key].length) return null;
              const label = t(`filters.${key}`);
              return (
                <div className="flex flex-wrap items-center justify-between gap-2 text-sm text-muted">
                  <span>{t("loadedCount", { loaded: lists[key].length, total: totals[key] })}</span>
                  <button
                    type="button"
                    data-load-more={key}
                    onClick={(event) => void loadMore(key, event.currentTarget)}
                    aria-disabled={loadingMore[key] || undefined}
                    className="rounded-xl border border-line bg-surface-strong px-3 py-1.5 font-medium text-ink hover:border-brand/50 aria-disabled:opacity-60"
                  >
                    {loadingMore[key] ? t("loadingMore", { label }) : t("loadMore", { label })}
                  </button>
                </div>
              );
            }}
          />
        )}
      </div>
      <QuickTimerToast />
    </AiHelperFrame>
  );
}

export function TasksPage() {
  return (
    <AuthGuard>
      <QuickTimerProvider>
        <TasksPageContent />
      </QuickTimerProvider>
    </AuthGuard>
  );
}
