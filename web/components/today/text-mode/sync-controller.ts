// Keeps the Today checklist text in step with the service: the draft against the snapshot it was made
// on, saves after a pause in typing, conflicts and remote updates. Loads and saves of the day go through
// the request module under the day's key: a load never shows a tree older than a save, and of two loads
// only the newer one answers.
import { buildTreeMutationRequestInSlices, type TreeMutationBuild } from "@/lib/checklist/diff";
import { hasDaySections, normalizeSectionHeaders } from "@/lib/checklist/headers";
import { buildTaskTextTreeInSlices, ENGLISH_HEADER_LABELS, parseTaskTextInSlices, resolveHeaderLabels, validateTaskTextInSlices } from "@/lib/checklist/parse";
import { renderDaySections, renderDaySectionsText } from "@/lib/checklist/render";
import type { TaskTextDocument, TaskTextHeaderLabels, TaskTextTree } from "@/lib/checklist/types";
import { type Deferred, type RequestStore, Requests } from "@/lib/requests/requests";
import type { BatchTreeMutateRequest, BatchTreeMutateResult, DaySectionsView } from "@/lib/tasks/day-records";
import { mergeDaySections } from "@/components/today/text-mode/day-merge";
import { sameTrees, saysTheSame } from "@/components/today/text-mode/draft-compare";
import { DraftStore, type DraftStorage, type StoredDraft } from "@/components/today/text-mode/stored-draft";
import { SAVE_DEADLINE_MS, SAVE_DEBOUNCE_MS, type SaveReply, type TextSyncApi, type TextSyncState } from "@/components/today/text-mode/sync-state";
import { TextSyncStore } from "@/components/today/text-mode/sync-store";
import { parseJsonInSlices } from "@/lib/slices/json";
import { type IdleScheduler, rightAway, runInSlices, type SlicedJob, type Slices, soon } from "@/lib/slices/slices";
import { dayKeyOf } from "@/components/today/today-rules";

export type ControllerOptions = {
  api: TextSyncApi;
  // The app's request store: the day's loads and saves share its turns, and a quit sends a save still
  // waiting for the pause in typing.
  store: RequestStore;
  timeZone: string;
  labels: TaskTextHeaderLabels;
  storage?: DraftStorage | null;
  draftKey?: string;
  // The signed-in account. The window's storage outlives a sign-out, so a draft is only given back to
  // the account that wrote it; without an account nothing is stored or restored.
  userId?: string | null;
  onError?: (label: string, failure: unknown) => void;
  // When the slices of a save's reply (read, rendered, compared) run: in the page, between its frames.
  idle?: IdleScheduler;
};

// The keys have paused once none came for this long; whole-day work (a draft's findings, a save's
// request, a reply) waits no longer than REPLY_WAIT_MS for it.
const TYPING_PAUSE_MS = 150;
const REPLY_WAIT_MS = 2000;

type PreparedSave = { build: TreeMutationBuild; draft: string };

export class TaskTextSyncController extends TextSyncStore {
  private pendingSave: Deferred | null = null;
  private inFlight = false;
  private saveQueued = false;
  // Closing the controller calls its loads off; a save under way is still carried out.
  private readonly requests: Requests;
  // The stamp of the snapshot `baseDocument` was rendered from.
  private baseRenderedFrom: string | null = null;
  private readonly api: TextSyncApi;
  private readonly timeZone: string;
  private readonly onError: (label: string, failure: unknown) => void;
  private readonly idle: IdleScheduler;
  // A save's reply being read and rendered in slices; whatever needs the base it brings finishes it at
  // once (`applyLanded`).
  private landed: SlicedJob<(() => Promise<void>) | null> | null = null;
  // When the user last changed the draft: a reply's slices wait for a pause in the keys.
  private lastEdit = -Infinity;
  // A save's request being built in slices; a newer preparation calls it off.
  private preparing: SlicedJob<PreparedSave | null> | null = null;
  // The draft's findings: worked out in slices once the keys pause, called off by the next change.
  private analysisTimer: ReturnType<typeof setTimeout> | null = null;
  private analysis: SlicedJob<void> | null = null;

  constructor(options: ControllerOptions) {
    super(options.labels, new DraftStore(options.storage ?? null, options.draftKey ?? "today", options.userId ?? null));
    this.requests = new Requests(options.store);
    this.api = options.api;
    this.timeZone = options.timeZone;
    this.onError = options.onError ?? ((label, failure) => console.error(label, failure));
    this.idle = options.idle ?? soon;
  }

  // Closed while the page is left (or between React's rehearsal mount and the real one): the draft is
  // written, timers stop, a load under way is dropped, and a save's late reply only settles the stored
  // draft. `open` takes it up again.
  dispose() {
    this.flushDraft();
    this.disposed = true;
    this.stopAnalysis();
    this.applyLanded();
    this.requests.close();
    this.cancelSave();
    this.stopStoreTimers();
  }

  open() {
    this.disposed = false;
    this.requests.reopen();
    this.onDraftChanged();
  }

  // Slices of whole-day work run between the page's frames, in a pause of the keys (a word typed
  // meanwhile goes first), waiting for one at most REPLY_WAIT_MS from now; a quit waits for the save such
  // work may let go and a page left takes no keys, so no frame is waited for then.
  private betweenKeys(): IdleScheduler {
    const since = Date.now();
    const when: IdleScheduler = (run) => {
      if (this.requests.store.flushing) return rightAway(run);
      if (this.disposed) return soon(run);
      const now = Date.now();
      const typing = TYPING_PAUSE_MS - (now - this.lastEdit);
      if (typing <= 0 || now - since >= REPLY_WAIT_MS) return this.idle(run);
      let cancel: (() => void) | null = null;
      const timer = setTimeout(() => (cancel = when(run)), typing);
      return () => {
        clearTimeout(timer);
        cancel?.();
      };
    };
    return when;
  }

  // ---- the draft's findings ----

  protected override onDraftChanged() {
    this.stopAnalysis();
    if (this.disposed) return;
    this.analysisTimer = setTimeout(() => {
      this.analysisTimer = null;
      const text = this.state.draftText;
      const known = this.knownAnalysis(text);
      if (known) this.showAnalysis(known.diagnostics);
      else {
        const job = runInSlices(this.analyse(text), this.betweenKeys(), { now: true });
        if (!job.result()) this.analysis = job;
      }
    }, TYPING_PAUSE_MS);
  }

  private stopAnalysis() {
    if (this.analysisTimer) clearTimeout(this.analysisTimer);
    this.analysisTimer = null;
    this.analysis?.cancel(undefined);
    this.analysis = null;
  }

  private *analyse(text: string): Slices<void> {
    const document = yield* parseTaskTextInSlices(text, this.state.labels);
    const found = yield* validateTaskTextInSlices(document);
    this.analysis = null;
    this.showAnalysis(this.keepAnalysis(text, document, found));
  }

  private showAnalysis(diagnostics: TextSyncState["diagnostics"]) {
    if (diagnostics !== this.state.diagnostics) this.set({ diagnostics });
  }

  // The day's key at the moment of asking: a save and the loads it outdates share it.
  private dayKey(): string {
    return dayKeyOf(this.timeZone);
  }

  // ---- loading ----

  load(): Promise<void> {
    return this.fetchSnapshot(false);
  }

  reload(): Promise<void> {
    return this.fetchSnapshot(true);
  }

  // A load shows `loading`; a reload (`silent`) shows `refreshing` and merges. A load that a newer one
  // called off shows nothing (the newer one clears both flags); one asked while a save is under way is
  // sent after it.
  private async fetchSnapshot(silent: boolean): Promise<void> {
    this.set(silent ? { refreshing: true, error: null } : { loading: true, error: null });
    const outcome = await this.requests.load(this.dayKey(), () => this.api.getDaySections(this.timeZone));
    if (outcome.status === "cancelled") return;
    if (outcome.status === "error") {
      this.onError(silent ? "Failed to refresh day sections:" : "Failed to load day sections:", outcome.error);
      this.set({ loading: false, refreshing: false, error: outcome.error });
      return;
    }
    this.set({ loading: false, refreshing: false });
    this.receiveSnapshot(outcome.value, silent);
  }

  refresh(): Promise<void> {
    return this.state.data ? this.reload() : this.load();
  }

  private receiveSnapshot(next: DaySectionsView, merge: boolean) {
    // A load answered after a save's reply compares with the base that reply brings.
    this.applyLanded();
    const data = merge ? mergeDaySections(this.state.data, next) : next;
    if (!this.hasLocalChanges || !this.initialised) {
      this.set({ data });
      this.adoptBase();
      return;
    }
    this.set({ data });
    this.compareRemote(data);
  }

  // With no local changes: the snapshot becomes base and draft; the first time, a stored draft may return.
  private adoptBase() {
    const { data, labels } = this.state;
    if (!data) return;
    const base = renderDaySectionsText(data, labels);
    let restored: StoredDraft | null = null;
    if (!this.initialised) {
      this.initialised = true;
      // Only this account's draft; another's stays stored for it.
      const stored = this.drafts.take();
      if (stored) {
        const alternatives = [...(stored.headerLabels ? [stored.headerLabels] : []), ENGLISH_HEADER_LABELS];
        const text = normalizeSectionHeaders(stored.text, labels, alternatives);
        // A draft whose save reached the service while the page was left says what the snapshot says.
        if (text !== base.text && !saysTheSame(text, base, labels)) restored = { ...stored, text };
      }
    }
    this.baseRenderedFrom = data.server_snapshot_at;
    if (restored) {
      this.latestDraft = restored.text;
      const stale = restored.baseSnapshotAt !== null && restored.baseSnapshotAt !== data.server_snapshot_at;
      this.set({
        baseDocument: base,
        baseSnapshotAt: restored.baseSnapshotAt ?? data.server_snapshot_at,
        draftText: restored.text,
        restoredDraft: true,
        pendingRemote: stale ? { reason: "remote_update", snapshot: data, conflict: null, staleDraft: true } : null,
        dialogOpen: false,
        syncState: stale ? "conflicted" : "dirty",
      });
      this.reschedule();
      return;
    }
    this.latestDraft = base.text;
    this.set({
      baseDocument: base,
      baseSnapshotAt: data.server_snapshot_at,
      draftText: base.text,
      pendingRemote: null,
      dialogOpen: false,
      restoredDraft: false,
      syncState: this.state.syncState === "saved" ? "saved" : "idle",
    });
    this.drafts.remove();
    this.cancelSave();
  }

  // With local changes: a newer snapshot that renders like the base silently replaces it, and so does
  // one that already says what the draft says (the same change made elsewhere: nothing is left to
  // resolve); any other waits for the user, shown beside the editor without taking the focus.
  private compareRemote(snapshot: DaySectionsView) {
    if (snapshot.server_snapshot_at === this.baseRenderedFrom) return;
    const rendered = renderDaySectionsText(snapshot, this.state.labels);
    const pending = this.state.pendingRemote;
    if ((rendered.text === this.state.baseDocument?.text && !pending?.staleDraft) || saysTheSame(this.latestDraft, rendered, this.state.labels)) {
      this.baseRenderedFrom = snapshot.server_snapshot_at;
      this.set({ baseDocument: rendered, baseSnapshotAt: snapshot.server_snapshot_at, pendingRemote: null, dialogOpen: false });
      if (this.state.syncState === "conflicted") this.set({ syncState: "dirty" });
      this.reschedule();
      return;
    }
    if (pending && pending.snapshot.server_snapshot_at === snapshot.server_snapshot_at) return;
    this.cancelSave();
    this.set({
      pendingRemote: { reason: "remote_update", snapshot, conflict: null, staleDraft: pending?.staleDraft },
      syncState: "conflicted",
    });
  }

  // ---- editing and saving ----

  edit(text: string) {
    this.lastEdit = Date.now();
    this.latestDraft = text;
    if (this.state.baseDocument && text === this.state.baseDocument.text && !this.state.pendingRemote?.staleDraft) {
      // Back to the base text: nothing is left to save, and the latest loaded snapshot becomes the base.
      this.set({ draftText: text });
      this.adoptBase();
      return;
    }
    this.set({ draftText: text, ...(this.state.syncState === "saved" ? { syncState: "dirty" as const } : {}) }, true);
    this.schedule(text);
  }

  setLabels(labels: TaskTextHeaderLabels) {
    this.applyLanded();
    const next = resolveHeaderLabels(labels);
    const { labels: current, draftText } = this.state;
    if (next.today === current.today && next.tomorrow === current.tomorrow) return;
    const baseLabels = this.baseLabels();
    this.set({ labels: next });
    if (!this.hasLocalChanges) {
      this.adoptBase();
      return;
    }
    if (draftText) {
      const normalized = normalizeSectionHeaders(draftText, next, [baseLabels, ENGLISH_HEADER_LABELS]);
      if (normalized !== draftText) {
        this.latestDraft = normalized;
        this.set({ draftText: normalized });
      }
    }
    // The base is rendered again in the new language so that the comparison sees only the user's edits.
    if (this.state.data && this.baseRenderedFrom === this.state.data.server_snapshot_at) {
      this.set({ baseDocument: renderDaySectionsText(this.state.data, next) });
    }
  }

  private baseLabels(): TaskTextHeaderLabels {
    const { baseDocument, labels } = this.state;
    const today = baseDocument?.sections.find((s) => s.key === "today")?.label ?? labels.today;
    const tomorrow = baseDocument?.sections.find((s) => s.key === "tomorrow")?.label ?? labels.tomorrow;
    return { today, tomorrow };
  }

  private cancelSave() {
    this.pendingSave?.cancel();
    this.pendingSave = null;
  }

  // Held by the request store, not a timer of its own: a quit before the pause is over saves at once.
  schedule(text?: string) {
    this.cancelSave();
    const target = text ?? this.state.draftText;
    this.pendingSave = this.requests.defer(() => {
      this.pendingSave = null;
      // A reply still being applied between the frames lets this save go once it is (when typing
      // overtook it), rather than being finished in one go here; a quit finishes it.
      if (this.landed && !this.requests.store.flushing && !this.disposed) {
        this.saveQueued = true;
        return;
      }
      return this.prepareSave(target);
    }, SAVE_DEBOUNCE_MS);
  }

  // After the base, the data or the pending change moved: save again later when there is something to save.
  private reschedule() {
    this.cancelSave();
    const { data, baseDocument, baseSnapshotAt, pendingRemote } = this.state;
    if (this.hasLocalChanges && data && baseDocument && baseSnapshotAt && !pendingRemote) this.schedule();
  }

  // Held by the request store like a save after the pause: a quit waits for it, for its reply's slices
  // and for the save that reply lets go.
  saveNow() {
    this.cancelSave();
    this.requests.store.track(this.prepareSave(this.state.draftText));
  }

  retry() {
    this.schedule();
  }

  async prepareSave(text: string = this.state.draftText): Promise<void> {
    // A reply still waiting for idle time holds the base this save is built on.
    this.applyLanded();
    const { data, baseDocument, baseSnapshotAt, labels } = this.state;
    if (!data || !baseDocument || !baseSnapshotAt) return;
    // One request at a time: the next is built from the reply's snapshot, not from the same base.
    if (this.inFlight) {
      this.saveQueued = true;
      return;
    }
    // The request is built in slices between the frames (on a long day it takes longer than one), so
    // keys typed meanwhile go first. A preparation still under way is for an older text: it gives way.
    this.preparing?.cancel(null);
    const job = runInSlices(this.prepare(text, baseDocument, labels, baseSnapshotAt, data.timezone), this.betweenKeys(), { now: true });
    // A short day is prepared in the first slice and saved in the same turn.
    let prepared = job.result()?.value;
    if (prepared === undefined) {
      this.preparing = job;
      prepared = await job.done;
      if (this.preparing === job) this.preparing = null;
    }
    if (!prepared) return;
    // The base moved meanwhile (a load brought another): the request is built again on the new one.
    const now = this.state;
    if (now.baseDocument !== baseDocument || now.baseSnapshotAt !== baseSnapshotAt || now.labels !== labels) return this.prepareSave(prepared.draft);
    if (this.inFlight) {
      this.saveQueued = true;
      return;
    }
    const { build, draft } = prepared;
    if (this.state.pendingRemote) {
      this.set({ syncState: "conflicted" });
      return;
    }
    if (build.isEmpty) {
      this.set({ syncState: "idle" });
      return;
    }
    this.set({ syncState: "dirty" });
    if (build.validationDiagnostics.length) return;
    await this.save(build.request, draft, build.draftTree);
  }

  // The draft is parsed once for the save (usually not at all: its findings parsed this very text when
  // the keys paused); the header check, the diff and the comparison with the reply share it.
  private *prepare(
    text: string,
    baseDocument: TaskTextDocument,
    labels: TaskTextHeaderLabels,
    baseSnapshotAt: string,
    timezone: string,
  ): Slices<PreparedSave | null> {
    let draft = text;
    let document = this.knownAnalysis(draft)?.document ?? (yield* parseTaskTextInSlices(draft, labels));
    if (!hasDaySections(document)) {
      const normalized = normalizeSectionHeaders(draft, labels, [this.baseLabels(), ENGLISH_HEADER_LABELS]);
      if (normalized !== draft) {
        // Shown only while nothing newer was typed: a key typed meanwhile is never taken back.
        if (this.latestDraft === draft) {
          this.latestDraft = normalized;
          this.set({ draftText: normalized });
        }
        draft = normalized;
        document = yield* parseTaskTextInSlices(draft, labels);
      }
    }
    const build = yield* buildTreeMutationRequestInSlices(baseDocument, document, labels, baseSnapshotAt, timezone);
    return { build, draft };
  }

  private async save(request: BatchTreeMutateRequest, sentText: string, sentTree: TaskTextTree) {
    if (!request.operations.length || !this.state.data) return;
    this.inFlight = true;
    this.saveQueued = false;
    this.set({ syncState: "saving" });
    // Loads of the day asked meanwhile wait for this reply, and one under way is asked again after it:
    // the service may answer it before carrying the save out.
    const outcome = await this.requests.write(this.dayKey(), (signal) => this.api.batchTreeMutate(request, signal), { timeoutMs: SAVE_DEADLINE_MS });
    if (outcome.status !== "ok") {
      this.inFlight = false;
      if (this.disposed) return;
      this.onError("Failed to save the task list:", outcome.status === "error" ? outcome.error : outcome.status);
      this.set({ syncState: "retryable_error" });
      return;
    }
    // The reply is read, rendered and compared once, in slices between the frames, so the keys typed
    // meanwhile go first. Until it is applied the save counts as under way (one asked meanwhile waits).
    // Its slices run in a pause of the keys (a word typed as the reply lands goes first), for at most
    // a while; a quit waits for the save the reply may let go and a page left takes no keys, so no
    // frame is waited for then.
    const job = runInSlices(this.landReply(outcome.value, sentText, sentTree), this.betweenKeys());
    this.landed = job;
    // A save the reply lets go (typing that overtook this one) belongs to this one's course.
    const next = await job.done;
    if (next) await next();
  }

  private applyLanded() {
    this.landed?.finish();
  }

  // Applies a save's reply; answers the save it lets go, if any.
  private *landReply(reply: SaveReply, sentText: string, sentTree: TaskTextTree): Slices<(() => Promise<void>) | null> {
    let result: BatchTreeMutateResult;
    try {
      result = "replyText" in reply ? replyOf(yield* parseJsonInSlices(reply.replyText)) : reply;
    } catch (error) {
      this.landed = null;
      this.inFlight = false;
      if (this.disposed) return null;
      this.onError("Failed to save the task list:", error);
      this.set({ syncState: "retryable_error" });
      return null;
    }
    const base = this.disposed ? null : yield* renderDaySections(result.snapshot, this.state.labels);
    // What the reply's day says, as a tree to hold against the one sent.
    const sameAsSent = base ? sameTrees(sentTree, yield* buildTaskTextTreeInSlices(base)) : false;
    this.landed = null;
    this.inFlight = false;
    if (this.disposed || !base) {
      this.settleAfterClose(result, sentText);
      return null;
    }
    // A conflict whose snapshot already holds this very draft (an earlier request that was given up
    // reached the service after all) is a save like any other.
    if (result.status === "conflict" && !sameAsSent) {
      this.set({
        data: result.snapshot,
        pendingRemote: { reason: "conflict", snapshot: result.snapshot, conflict: result.conflict ?? null },
        syncState: "conflicted",
      });
      this.cancelSave();
      return null;
    }
    // A reply whose day says more than this save sent holds a change made elsewhere: the service carried
    // the save out on a day another device had changed since the base. Taking it as saved would merge
    // that change into the editor unannounced (and a draft typed meanwhile would delete it on its next
    // save), so it waits for the user like a reload that brought it. The user's own change alone comes
    // back as the very tree that was sent, however the service spaces or boxes it.
    if (!sameAsSent) {
      this.saveQueued = false;
      this.cancelSave();
      this.set({
        data: result.snapshot,
        pendingRemote: { reason: "remote_update", snapshot: result.snapshot, conflict: null },
        dialogOpen: false,
        restoredDraft: false,
        syncState: "conflicted",
      });
      return null;
    }
    this.baseRenderedFrom = result.snapshot.server_snapshot_at;
    const overtaken = this.latestDraft !== sentText;
    // The usual reply renders to the very text the editor holds: the draft stays the same string, so
    // nothing is handed to the editor and nothing that shows the draft draws again.
    const draftText = overtaken || base.text === this.state.draftText ? this.state.draftText : base.text;
    if (!overtaken) this.latestDraft = draftText;
    this.set({
      data: result.snapshot,
      baseDocument: base,
      baseSnapshotAt: result.server_snapshot_at,
      pendingRemote: null,
      dialogOpen: false,
      restoredDraft: false,
      draftText,
      syncState: overtaken ? "dirty" : "saved",
    });
    if (overtaken && this.saveQueued) {
      this.saveQueued = false;
      return () => this.prepareSave(this.latestDraft);
    }
    this.saveQueued = false;
    this.reschedule();
    return null;
  }

  // A reply that arrives after the page was left: the stored draft is rebased on the snapshot it made,
  // or removed when the reply covers it, so the next visit does not take the user's own save for a
  // change made elsewhere.
  private settleAfterClose(result: { status: string; server_snapshot_at: string }, sentText: string) {
    if (result.status === "conflict") return;
    if (this.latestDraft === sentText) this.drafts.remove();
    else this.drafts.write(this.latestDraft, result.server_snapshot_at, this.state.labels);
  }

  // ---- conflict dialog ----

  replaceWithLatest() {
    this.applyLanded();
    const pending = this.state.pendingRemote;
    if (!pending) return;
    const base = renderDaySectionsText(pending.snapshot, this.state.labels);
    this.baseRenderedFrom = pending.snapshot.server_snapshot_at;
    this.latestDraft = base.text;
    this.cancelSave();
    this.set({
      data: pending.snapshot,
      baseDocument: base,
      baseSnapshotAt: pending.snapshot.server_snapshot_at,
      draftText: base.text,
      pendingRemote: null,
      dialogOpen: false,
      copyFeedback: "idle",
      syncState: "idle",
      restoredDraft: false,
    });
  }
}

// A save's reply read from its text: what the mode relies on is checked, the rest is the service's.
function replyOf(value: unknown): BatchTreeMutateResult {
  const reply = value as Partial<BatchTreeMutateResult> | null;
  const snapshot = reply?.snapshot as Partial<DaySectionsView> | null | undefined;
  const list = (tasks: unknown) => tasks === undefined || tasks === null || Array.isArray(tasks);
  if (
    !reply ||
    typeof reply !== "object" ||
    typeof reply.status !== "string" ||
    typeof reply.server_snapshot_at !== "string" ||
    !snapshot ||
    typeof snapshot !== "object" ||
    typeof snapshot.server_snapshot_at !== "string" ||
    typeof snapshot.timezone !== "string" ||
    !list(snapshot.today) ||
    !list(snapshot.tomorrow)
  )
    throw new Error("The service's reply to a save is not one.");
  return reply as BatchTreeMutateResult;
}
