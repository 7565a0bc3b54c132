"use client";

import { CircleHelp, Loader2 } from "lucide-react";
import { useTranslations } from "next-intl";
import { useRouter } from "next/navigation";
import { useCallback, useEffect, useRef, useState } from "react";
import { AiHelperFrame } from "@/components/ai-helper/AiHelperFrame";
import { useAiHelper } from "@/components/ai-helper/useAiHelper";
import { VoiceButton } from "@/components/ai-helper/VoiceButton";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { useQuery } from "@/components/auth/QueryProbe";
import type { InboxItem } from "@/components/inbox/categories";
import { InboxDetailPanel, InboxMobileDrawer } from "@/components/inbox/InboxDetailPanel";
import { type InboxFilter, InboxFilterBar } from "@/components/inbox/InboxFilterBar";
import { InboxInputBar } from "@/components/inbox/InboxInputBar";
import { InboxItemCard } from "@/components/inbox/InboxItemCard";
import { JourneyDashboard } from "@/components/journeys/JourneyDashboard";
import { QuickTimerProvider, QuickTimerToast } from "@/components/quick-timer";
import { InboxTaskTabs } from "@/components/tasks/InboxTaskTabs";
import { usePageRefreshFlag } from "@/components/tasks/usePageRefreshFlag";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { toast } from "@/components/ui/toast-store";
import { inboxApi, taskApi } from "@/lib/api/endpoints";
import { classifyInboxContent, type InboxOrganizeUndo } from "@/lib/inbox/classify";
import { useRequests } from "@/lib/requests/hooks";
import { usePress } from "@/lib/requests/press";
import { removeById, type Send, upsertById } from "@/lib/requests/requests";
import { isGone } from "@/lib/api/gone";
import { errorText } from "@/lib/errors/error-text";
import { buildTaskPageHref } from "@/lib/tasks/links";
import type { Task, TaskDecomposeResult } from "@/lib/tasks/records";
import { requestPageRefresh } from "@/lib/tasks/refresh";
import { applyTranscript } from "@/lib/voice/transcript";
import { useVADSTTController } from "@/lib/voice/useVADSTTController";

const ARM_MS = 5000;
const PAGE = 200;
// Every write of the inbox outdates the list loads under way; each item's own writes go one at a time.
const LIST_KEY = "inbox-list";
const itemKey = (id: string) => `inbox:${id}`;
type InboxList = { items?: InboxItem[]; unprocessed_count?: number };
type Shown = { filter: InboxFilter; items: InboxItem[] };

function InboxPageContent() {
  const t = useTranslations("InboxPage");
  const tInbox = useTranslations("Inbox");
  const router = useRouter();
  const helper = useAiHelper();
  const [query, queryProbe] = useQuery();
  const tab = query?.get("tab") === "journeys" ? "journeys" : "inbox";

  const requests = useRequests();
  const [filter, setFilter] = useState<InboxFilter>("all");
  // The list with the filter it was loaded for: a list shown under another filter is still loading.
  const [list, setList] = useState<Shown | null>(null);
  const items = list?.items ?? [];
  const loading = list?.filter !== filter;
  const setItems = useCallback((change: (items: InboxItem[]) => InboxItem[]) => setList((shown) => shown && { ...shown, items: change(shown.items) }), []);
  // The item being sorted. One whose save found it gone (deleted elsewhere) stays open with what was
  // typed, kept here as it was, although the list no longer holds it.
  const [selection, setSelection] = useState<{ id: string; gone?: InboxItem } | null>(null);
  const selectedId = selection?.id ?? null;
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [inboxCount, setInboxCount] = useState(0);
  const [journeyCount, setJourneyCount] = useState(0);
  const [journeyCreate, setJourneyCreate] = useState(0);
  const [captureText, setCaptureText] = useState("");
  const [armed, setArmed] = useState(false);
  const [undo, setUndo] = useState<InboxOrganizeUndo | null>(null);
  const armTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // While the voice flag is set, captures are stored as spoken, with the text as their transcript.
  const [voiceOn, setVoiceOn] = useState(false);
  const voice = useVADSTTController({
    onTranscription: (result) => {
      if (result.text.trim()) setCaptureText((text) => applyTranscript(text, result.text, { separator: " " }));
    },
    onError: (text) => console.error("Voice input error:", text),
  });
  const toggleVoice = () => {
    if (voice.state.isRecording) {
      voice.stopRecording();
      setVoiceOn(false);
    } else {
      setVoiceOn(true);
      // A microphone that did not start leaves no voice flag behind: later typed captures are text.
      void voice.startRecording().then(() => {
        if (!voice.getState().isRecording) setVoiceOn(false);
      });
    }
  };

  const selected = items.find((i) => i.id === selectedId) ?? selection?.gone ?? null;

  const load = useCallback(
    async (category: InboxFilter): Promise<void> => {
      const outcome = await requests.load(LIST_KEY, () => inboxApi.list({ category: category === "all" ? undefined : category }) as Promise<InboxList>);
      if (outcome.status === "cancelled") return;
      if (outcome.status === "error") {
        console.error("Failed to load inbox:", outcome.error);
        setList((shown) => ({ filter: category, items: shown?.items ?? [] }));
        return;
      }
      const fresh = outcome.value.items ?? [];
      setList({ filter: category, items: fresh });
      setInboxCount(outcome.value.unprocessed_count ?? 0);
      // A selection the reload no longer holds is dropped, unless it is the draft of an item found gone.
      setSelection((current) => (current && (current.gone || fresh.some((i) => i.id === current.id)) ? current : null));
    },
    [requests],
  );

  // One item's write: in order with the item's other writes (`newest` is about this item), and a list
  // load under way is asked again after it.
  const writeItem = useCallback(
    <T,>(id: string, send: Send<T>) =>
      requests.write(itemKey(id), async (signal) => {
        const outcome = await requests.write(LIST_KEY, send, { signal });
        if (outcome.status === "ok") return outcome.value;
        throw outcome.status === "error" ? outcome.error : new DOMException("The request was cancelled.", "AbortError");
      }),
    [requests],
  );

  useEffect(() => {
    void Promise.resolve().then(() => load(filter));
  }, [load, filter]);
  usePageRefreshFlag("inbox", () => void load(filter));

  const disarm = useCallback(() => {
    if (armTimer.current) clearTimeout(armTimer.current);
    armTimer.current = null;
    setArmed(false);
  }, []);
  useEffect(() => disarm, [disarm]);

  const changeFilter = (next: InboxFilter) => {
    disarm();
    setFilter(next);
  };

  const select = (item: InboxItem) => {
    if (item.category === "task" && item.task_id) {
      router.push(buildTaskPageHref(item.task_id, { sourcePage: "inbox" }));
      return;
    }
    setSelection({ id: item.id });
    if (window.innerWidth < 768) setDrawerOpen(true);
  };

  const capture = async (text: string): Promise<boolean> => {
    const spoken = voiceOn;
    const outcome = await requests.write(
      LIST_KEY,
      (signal) =>
        inboxApi.create(
          {
            content: text,
            category: "pending",
            source: spoken ? "voice" : "text",
            voice_transcript: spoken ? text : null,
          },
          { signal },
        ) as Promise<InboxItem>,
    );
    if (outcome.status !== "ok") {
      if (outcome.status === "error") console.error("Failed to create inbox item:", outcome.error);
      return false;
    }
    const item = outcome.value;
    setItems((list) => [item, ...removeById(list, item.id)]);
    setInboxCount((n) => n + 1);
    select(item);
    return true;
  };

  const replaceItem = (fresh: InboxItem) => setItems((list) => (list.some((i) => i.id === fresh.id) ? upsertById(list, fresh) : list));

  // A save refused because the item is gone: it leaves the list and the count follows the service's,
  // while its editor stays open with what was typed and says why.
  const forget = (item: InboxItem) => {
    setItems((list) => removeById(list, item.id));
    setSelection((current) => (current?.id === item.id ? { id: item.id, gone: item } : current));
    void load(filter);
  };

  // The reply is taken only while no later save of the item was asked (that one's reply follows); after
  // a failure the editor keeps what was typed (this answers false).
  const update = async (item: InboxItem, patch: { content: string; category: string }): Promise<boolean> => {
    const outcome = await writeItem(item.id, (signal) => inboxApi.update(item.id, patch, { signal }) as Promise<InboxItem>);
    if (outcome.status === "ok") {
      if (outcome.newest) replaceItem(outcome.value);
      return true;
    }
    if (outcome.status === "error") {
      console.error("Failed to update inbox item:", outcome.error);
      if (isGone(outcome.error)) {
        forget(item);
        return false;
      }
      toast({ variant: "destructive", title: t("detail.saveFailed"), description: errorText(outcome.error) });
    }
    return false;
  };

  const remove = async (item: InboxItem) => {
    const outcome = await writeItem(item.id, (signal) => inboxApi.delete(item.id, { signal }));
    if (outcome.status === "error" && !isGone(outcome.error)) {
      console.error("Failed to delete inbox item:", outcome.error);
      toast({ variant: "destructive", title: t("detail.saveFailed") });
      return;
    }
    if (outcome.status === "cancelled") return;
    setItems((list) => removeById(list, item.id));
    setInboxCount((n) => Math.max(0, n - 1));
    setSelection((current) => (current?.id === item.id ? null : current));
    if (selectedId === item.id) setDrawerOpen(false);
  };

  const decompose = async (item: InboxItem, options: { autoDecompose: boolean }) => {
    try {
      let fresh = (await inboxApi.get(item.id)) as InboxItem;
      if (fresh.category !== "task") {
        const outcome = await writeItem(item.id, (signal) => inboxApi.update(item.id, { category: "task" }, { signal }) as Promise<InboxItem>);
        if (outcome.status !== "ok") throw outcome.status === "error" ? outcome.error : new Error("cancelled");
        fresh = outcome.value;
      }
      replaceItem(fresh);
      requestPageRefresh("inbox");
      if (fresh.task_id) {
        const task = (await taskApi.get(fresh.task_id)) as Task;
        router.push(buildTaskPageHref(task.id, { sourcePage: "inbox", autoDecompose: options.autoDecompose || task.steps.length === 0 }));
        return;
      }
      const reply = (await taskApi.decompose({ title: fresh.content, inbox_item_id: fresh.id, density: 2 })) as TaskDecomposeResult;
      void taskApi.update(reply.task.id, { density: 1 }).catch(() => undefined);
      requestPageRefresh("inbox");
      router.push(buildTaskPageHref(reply.task.id, { sourcePage: "inbox" }));
    } catch (failure) {
      console.error("Failed to break down inbox item:", failure);
    }
  };

  // One breakdown at a time: a double-click on a card's or the panel's button makes one task.
  const decomposing = usePress(decompose);

  const openTask = (item: InboxItem) => {
    if (item.task_id) router.push(buildTaskPageHref(item.task_id, { sourcePage: "inbox", autoFocusTitle: true }));
  };

  const arm = () => {
    if (armTimer.current) clearTimeout(armTimer.current);
    setArmed(true);
    armTimer.current = setTimeout(() => {
      armTimer.current = null;
      setArmed(false);
    }, ARM_MS);
  };

  const organizing = usePress(async () => {
    disarm();
    {
      const pending: InboxItem[] = [];
      try {
        for (let offset = 0; ; offset += PAGE) {
          const page = ((await inboxApi.list({ category: "pending", limit: PAGE, offset })) as InboxList).items ?? [];
          pending.push(...page);
          if (page.length < PAGE) break;
        }
      } catch (failure) {
        console.error("Failed to collect inbox items:", failure);
        toast({ variant: "destructive", title: t("organize.failedTitle"), description: t("organize.failedDescription") });
        return;
      }
      if (!pending.length) {
        toast({ title: t("organize.nothingTitle"), description: t("organize.nothingDescription") });
        return;
      }
      const record: InboxOrganizeUndo = { affectedItemIds: [], previousCategoryById: {} };
      for (const item of pending) {
        const category = classifyInboxContent(item.content);
        if (category === item.category) continue;
        record.previousCategoryById[item.id] = item.category;
        const outcome = await writeItem(item.id, (signal) => inboxApi.update(item.id, { category }, { signal }));
        if (outcome.status === "ok") record.affectedItemIds.push(item.id);
        else if (outcome.status === "error") console.error("Failed to organize inbox item:", outcome.error);
      }
      setUndo(record.affectedItemIds.length ? record : null);
      await load(filter);
    }
  });
  const running = organizing.pending;

  const undoing = usePress(async () => {
    if (!undo) return;
    for (const id of undo.affectedItemIds) {
      const old = undo.previousCategoryById[id];
      if (!old) continue;
      const outcome = await writeItem(id, (signal) => inboxApi.update(id, { category: old }, { signal }));
      if (outcome.status === "error") console.error("Failed to undo organize:", outcome.error);
    }
    setUndo(null);
    await load(filter);
  });

  const shown = filter === "all" ? items : items.filter((i) => i.category === filter);
  const handlers = {
    onClose: () => {
      setSelection(null);
      setDrawerOpen(false);
    },
    onUpdate: update,
    onDelete: (item: InboxItem) => void remove(item),
    onDecompose: (item: InboxItem, options: { autoDecompose: boolean }) => decomposing.run(item, options),
    onOpenTask: openTask,
  };

  return (
    <AiHelperFrame activeKey="inbox" helper={helper}>
      {queryProbe}
      <div className="mx-auto grid max-w-5xl grid-cols-[minmax(0,1fr)] gap-5">
        <header className="grid gap-4">
          <div className="flex flex-wrap items-center justify-between gap-3">
            <h1 className="text-2xl font-bold text-ink">{tInbox("taskTabs.inbox")}</h1>
            {tab === "inbox" ? (
              <div className="flex items-center gap-2">
                <Popover>
                  <PopoverTrigger aria-label={t("organize.help")} className="rounded-full p-2 text-muted hover:bg-black/5 hover:text-ink">
                    <CircleHelp className="h-5 w-5" aria-hidden />
                  </PopoverTrigger>
                  <PopoverContent align="end" className="grid gap-2 text-sm">
                    <p className="font-semibold">{t("organize.helpTitle")}</p>
                    <p className="text-muted">{t("organize.helpIntent")}</p>
                    <p className="text-muted">{t("organize.helpTasks")}</p>
                    <p className="text-muted">{t("organize.helpUndo")}</p>
                    {armed ? <p className="font-medium text-brand-deep">{t("organize.helpArmed")}</p> : null}
                  </PopoverContent>
                </Popover>
                {armed ? (
                  <>
                    <button
                      type="button"
                      {...organizing.press()}
                      className="rounded-xl bg-brand px-4 py-2 text-sm font-semibold text-on-brand hover:bg-brand-strong"
                    >
                      {t("organize.confirm")}
                    </button>
                    <button type="button" onClick={disarm} className="rounded-xl border border-line px-3 py-2 text-sm text-ink hover:bg-black/5">
                      {t("organize.cancel")}
                    </button>
                  </>
                ) : (
                  <button
                    type="button"
                    onClick={() => (running ? undefined : arm())}
                    {...organizing.busy}
                    className="inline-flex items-center gap-2 rounded-xl bg-brand px-4 py-2 text-sm font-semibold text-on-brand hover:bg-brand-strong aria-disabled:opacity-70"
                  >
                    {running ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : null}
                    {running ? t("organize.running") : t("organize.start")}
                  </button>
                )}
              </div>
            ) : (
              <button
                type="button"
                onClick={() => setJourneyCreate((n) => n + 1)}
                className="rounded-xl bg-brand px-4 py-2 text-sm font-semibold text-on-brand hover:bg-brand-strong"
              >
                {t("createJourney")}
              </button>
            )}
          </div>
          <InboxTaskTabs active={tab} inboxCount={inboxCount} journeyCount={journeyCount} />
        </header>

        {tab === "inbox" && undo && undo.affectedItemIds.length ? (
          <div role="status" className="flex flex-wrap items-center gap-3 rounded-2xl border border-brand/40 bg-brand/10 p-3 text-sm">
            <span className="flex-1 font-medium text-ink">{t("organize.done", { count: undo.affectedItemIds.length })}</span>
            <button type="button" {...undoing.press()} className="rounded-lg bg-brand px-3 py-1.5 font-semibold text-on-brand aria-disabled:opacity-70">
              {undoing.pending ? t("organize.undoing") : t("organize.undo")}
            </button>
            <button type="button" onClick={() => setUndo(null)} className="rounded-lg px-3 py-1.5 text-ink hover:bg-black/5">
              {t("organize.close")}
            </button>
          </div>
        ) : null}

        {tab === "journeys" ? (
          <div data-testid="journeys-tab">
            <JourneyDashboard createTrigger={journeyCreate} onJourneyCountChange={setJourneyCount} />
          </div>
        ) : (
          <div className="flex items-start gap-5">
            <div className="grid min-w-0 flex-1 grid-cols-[minmax(0,1fr)] gap-4">
              <InboxInputBar
                placeholder={t("capture.placeholder")}
                onSubmit={capture}
                text={captureText}
                onTextChange={setCaptureText}
                disabled={voice.state.isRecording}
                voiceControl={
                  <VoiceButton
                    recording={voice.state.isRecording}
                    speaking={voice.state.isSpeaking}
                    startLabel={t("capture.voiceStart")}
                    stopLabel={t("capture.voiceStop")}
                    onToggle={toggleVoice}
                  />
                }
              />
              <InboxFilterBar value={filter} onChange={changeFilter} />
              {loading ? (
                <p className="flex items-center justify-center gap-2 py-12 text-sm text-muted" role="status">
                  <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
                  {t("loading")}
                </p>
              ) : shown.length === 0 ? (
                <div className="rounded-3xl border border-dashed border-line p-10 text-center">
                  <p className="font-semibold text-ink">{t("empty")}</p>
                  {items.length ? <p className="mt-1 text-sm text-muted">{t("emptyFiltered")}</p> : null}
                </div>
              ) : (
                <>
                  <ul className="grid gap-2">
                    {shown.map((item) => (
                      <InboxItemCard
                        key={item.id}
                        item={item}
                        selected={item.id === selectedId}
                        onClick={() => select(item)}
                        decompose={decomposing.press(item, { autoDecompose: false })}
                      />
                    ))}
                  </ul>
                  <p className="py-2 text-center text-xs text-muted">{t("end")}</p>
                </>
              )}
            </div>
            {selected ? <InboxDetailPanel item={selected} gone={selected === selection?.gone} {...handlers} /> : null}
          </div>
        )}
        {selected ? <InboxMobileDrawer item={selected} gone={selected === selection?.gone} open={drawerOpen} {...handlers} /> : null}
      </div>
      <QuickTimerToast />
    </AiHelperFrame>
  );
}

export function InboxPage() {
  return (
    <AuthGuard>
      <QuickTimerProvider>
        <InboxPageContent />
      </QuickTimerProvider>
    </AuthGuard>
  );
}
