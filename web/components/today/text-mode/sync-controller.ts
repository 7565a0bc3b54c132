// Keeps the Today checklist text in step with the service: the draft against the snapshot it was made
// on, saves after a pause in typing, conflicts, remote updates and the draft kept in session storage.
import { buildTreeMutationRequest } from "@/lib/checklist/diff";
import { normalizeSectionHeaders } from "@/lib/checklist/headers";
import { buildTaskTextTree, ENGLISH_HEADER_LABELS, parseTaskText, resolveHeaderLabels, validateTaskText } from "@/lib/checklist/parse";
import { renderDaySectionsText } from "@/lib/checklist/render";
import type { TaskTextDiagnostic, TaskTextDocument, TaskTextHeaderLabels, TaskTextNode } from "@/lib/checklist/types";
import type { BatchTreeMutateRequest, BatchTreeMutateResult, DaySectionsView } from "@/lib/tasks/day-records";
import type { Task, TaskStep, TaskSubstep } from "@/lib/tasks/records";
import { ReplyOrder } from "@/lib/requests/reply-order";

export const SAVE_DEBOUNCE_MS = 700;
export const SAVED_TO_IDLE_MS = 1200;
export const DRAFT_STORAGE_PREFIX = "task-text-mode:";
// A stored draft larger than this is not restored: session storage is open to every script of the origin.
const MAX_STORED_DRAFT_CHARS = 2_000_000;
// Writing a long draft to session storage costs more than a frame, so typing writes it once the keys
// pause; any other change of state, leaving the page and disposal write it at once.
export const DRAFT_PERSIST_DELAY_MS = 250;
// A save that has not settled by then is given up (the request is aborted) and can be retried.
export const SAVE_DEADLINE_MS = 10_000;

export type SyncState = "idle" | "dirty" | "saving" | "saved" | "conflicted" | "retryable_error";
export type PendingRemote = {
  reason: "conflict" | "remote_update";
  snapshot: DaySectionsView;
  conflict: BatchTreeMutateResult["conflict"] | null;
  // A draft restored from another snapshot: the base it was written on is unknown, so only the user
  // can resolve it, whatever later snapshots look like.
  staleDraft?: boolean;
};
export type CopyFeedback = "idle" | "copied" | "failed";

export type TextSyncState = {
  data: DaySectionsView | null;
  loading: boolean;
  refreshing: boolean;
  error: unknown;
  baseDocument: TaskTextDocument | null;
  baseSnapshotAt: string | null;
  draftText: string;
  syncState: SyncState;
  pendingRemote: PendingRemote | null;
  dialogOpen: boolean;
  copyFeedback: CopyFeedback;
  restoredDraft: boolean;
  labels: TaskTextHeaderLabels;
};

export type TextSyncApi = {
  getDaySections: (timeZone: string) => Promise<DaySectionsView>;
  batchTreeMutate: (request: BatchTreeMutateRequest, signal: AbortSignal) => Promise<BatchTreeMutateResult>;
};

type DraftStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

// `userId` is the account that wrote the draft; null for an entry of an older version, which says
// nothing about its writer.
export type StoredDraft = { text: string; baseSnapshotAt: string | null; headerLabels: TaskTextHeaderLabels | null; userId: string | null };

// A stored entry: JSON with a string text, or (from older versions) the plain text itself.
export function readStoredDraft(raw: string | null): StoredDraft | null {
  if (raw === null || raw.length > MAX_STORED_DRAFT_CHARS) return null;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return { text: raw, baseSnapshotAt: null, headerLabels: null, userId: null };
  }
  if (!value || typeof value !== "object" || typeof (value as { text?: unknown }).text !== "string") return null;
  const entry = value as { text: string; baseSnapshotAt?: unknown; headerLabels?: unknown; userId?: unknown };
  const labels = entry.headerLabels as { today?: unknown; tomorrow?: unknown } | null | undefined;
  const headerLabels =
    labels && typeof labels === "object" && typeof labels.today === "string" && typeof labels.tomorrow === "string"
      ? { today: labels.today, tomorrow: labels.tomorrow }
      : null;
  return {
    text: entry.text,
    baseSnapshotAt: typeof entry.baseSnapshotAt === "string" ? entry.baseSnapshotAt : null,
    headerLabels,
    userId: typeof entry.userId === "string" ? entry.userId : null,
  };
}

function sameSteps<T extends { id: string; updated_at?: string }>(previous: readonly T[] | undefined, next: T[], keep: (a: T, b: T) => T): T[] {
  const byId = new Map((previous ?? []).map((item) => [item.id, item]));
  return next.map((item) => {
    const old = byId.get(item.id);
    return old ? keep(old, item) : item;
  });
}

const keepSubstep = (old: TaskSubstep, next: TaskSubstep) =>
  (old as { updated_at?: string }).updated_at === (next as { updated_at?: string }).updated_at ? old : next;

function keepStep(old: TaskStep, next: TaskStep): TaskStep {
  const substeps = sameSteps(old.substeps as TaskSubstep[], (next.substeps ?? []) as TaskSubstep[], keepSubstep);
  const unchanged = old.updated_at === next.updated_at && (old.substeps?.length ?? 0) === substeps.length && substeps.every((s, i) => s === old.substeps?.[i]);
  return unchanged ? old : { ...next, substeps };
}

function keepTask(old: Task, next: Task): Task {
  const steps = sameSteps(old.steps, next.steps ?? [], keepStep);
  const unchanged = old.updated_at === next.updated_at && old.steps.length === steps.length && steps.every((s, i) => s === old.steps[i]);
  return unchanged ? old : { ...next, steps };
}

// A silent reload keeps unchanged tasks, steps and substeps (by `updated_at`) as the same objects.
export function mergeDaySections(previous: DaySectionsView | null, next: DaySectionsView): DaySectionsView {
  if (!previous) return next;
  return {
    ...next,
    today: sameSteps(previous.today, next.today ?? [], keepTask),
    tomorrow: sameSteps(previous.tomorrow, next.tomorrow ?? [], keepTask),
  };
}

function sameNodes(a: readonly TaskTextNode[], b: readonly TaskTextNode[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x.kind !== y.kind || x.title !== y.title || x.checked !== y.checked || x.scheduledTime !== y.scheduledTime || !sameNodes(x.children, y.children))
      return false;
  }
  return true;
}

// Whether a draft says no more than a rendering: the same days, tasks, steps, titles, boxes and times,
// however its lines are spaced or boxed. Such a draft has nothing left to save.
export function saysTheSame(draft: string, rendered: TaskTextDocument, labels: TaskTextHeaderLabels): boolean {
  const document = parseTaskText(draft, labels);
  const tree = buildTaskTextTree(document);
  if (validateTaskText(document, tree).length) return false;
  const other = buildTaskTextTree(rendered).sections;
  return tree.sections.length === other.length && tree.sections.every((section, i) => section.key === other[i].key && sameNodes(section.nodes, other[i].nodes));
}

function sameDiagnostics(a: readonly TaskTextDiagnostic[], b: readonly TaskTextDiagnostic[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x.code !== y.code || x.lineNumber !== y.lineNumber || x.fromOffset !== y.fromOffset || x.toOffset !== y.toOffset || x.severity !== y.severity)
      return false;
  }
  return true;
}

export type ControllerOptions = {
  api: TextSyncApi;
  timeZone: string;
  labels: TaskTextHeaderLabels;
  storage?: DraftStorage | null;
  draftKey?: string;
  // The signed-in account. The window's storage outlives a sign-out, so a draft is only given back to
  // the account that wrote it; without an account nothing is stored or restored.
  userId?: string | null;
  onError?: (label: string, failure: unknown) => void;
};

export class TaskTextSyncController {
  private state: TextSyncState;
  private listeners = new Set<() => void>();
  private latestDraft = "";
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private savedTimer: ReturnType<typeof setTimeout> | null = null;
  private persistTimer: ReturnType<typeof setTimeout> | null = null;
  private initialised = false;
  private inFlight = false;
  private saveQueued = false;
  private disposed = false;
  // Orders the replies of loads and saves: only the newest load's reply is taken (two reloads can
  // overlap: the refresh button and a reload asked by the page), and none asked before a save whose
  // reply has landed, since that reply holds the newer tree. Closing the controller drops the loads.
  private readonly order = new ReplyOrder();
  // A snapshot that answered while a save was on its way: the save's reply, answered later, holds the
  // service's tree after the save, so it is compared only when the save fails.
  private heldDuringSave: DaySectionsView | null = null;
  // The stamp of the snapshot `baseDocument` was rendered from.
  private baseRenderedFrom: string | null = null;
  private derivedFor: { text: string; today: string; tomorrow: string } | null = null;
  private derived: { document: TaskTextDocument; diagnostics: TaskTextDiagnostic[] } | null = null;
  private readonly api: TextSyncApi;
  private readonly timeZone: string;
  private readonly storage: DraftStorage | null;
  private readonly storageKey: string;
  private readonly userId: string | null;
  private readonly onError: (label: string, failure: unknown) => void;

  constructor(options: ControllerOptions) {
    this.api = options.api;
    this.timeZone = options.timeZone;
    this.storage = options.storage ?? null;
    this.storageKey = DRAFT_STORAGE_PREFIX + (options.draftKey ?? "today");
    this.userId = options.userId ?? null;
    this.onError = options.onError ?? ((label, failure) => console.error(label, failure));
    this.state = {
      data: null,
      loading: false,
      refreshing: false,
      error: null,
      baseDocument: null,
      baseSnapshotAt: null,
      draftText: "",
      syncState: "idle",
      pendingRemote: null,
      dialogOpen: false,
      copyFeedback: "idle",
      restoredDraft: false,
      labels: resolveHeaderLabels(options.labels),
    };
  }

  // ---- store ----

  getState = (): TextSyncState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<TextSyncState>, persistLater = false) {
    if (this.disposed) return;
    const previous = this.state;
    this.state = { ...previous, ...patch };
    if ("syncState" in patch && patch.syncState !== previous.syncState) this.onSyncStateEntered();
    if (persistLater) this.persistSoon();
    else this.persist();
    for (const listener of this.listeners) listener();
  }

  private persistSoon() {
    if (this.persistTimer) clearTimeout(this.persistTimer);
    this.persistTimer = setTimeout(() => {
      this.persistTimer = null;
      this.persist();
    }, DRAFT_PERSIST_DELAY_MS);
  }

  // Writes a draft whose write is still waiting for a pause in typing (the page is being left).
  flushDraft() {
    if (this.persistTimer) this.persist();
  }

  get hasLocalChanges(): boolean {
    const { baseDocument, draftText } = this.state;
    return Boolean(baseDocument) && draftText !== baseDocument!.text;
  }

  // The parse and diagnostics of a draft (by default the current one), computed once per text and labels.
  getDraftAnalysis(draftText: string = this.state.draftText): { document: TaskTextDocument; diagnostics: TaskTextDiagnostic[] } {
    const { labels } = this.state;
    const key = this.derivedFor;
    if (!this.derived || !key || key.text !== draftText || key.today !== labels.today || key.tomorrow !== labels.tomorrow) {
      const document = parseTaskText(draftText, labels);
      const found = validateTaskText(document, buildTaskTextTree(document));
      // The same findings keep the same list, so the editor does not redraw its marks on every key.
      const previous = this.derived?.diagnostics;
      const diagnostics = previous && sameDiagnostics(previous, found) ? previous : found;
      this.derived = { document, diagnostics };
      this.derivedFor = { text: draftText, today: labels.today, tomorrow: labels.tomorrow };
    }
    return this.derived;
  }

  // Closed while the page is left (or between React's rehearsal mount and the real one): the draft is
  // written, timers stop, a load under way is dropped, and a save's late reply only settles the stored
  // draft. `open` takes it up again.
  dispose() {
    this.flushDraft();
    this.disposed = true;
    this.order.dropLoads();
    this.heldDuringSave = null;
    this.cancelSave();
    if (this.savedTimer) clearTimeout(this.savedTimer);
    this.savedTimer = null;
  }

  open() {
    this.disposed = false;
  }

  // ---- loading ----

  load(): Promise<void> {
    return this.fetchSnapshot(false);
  }

  reload(): Promise<void> {
    return this.fetchSnapshot(true);
  }

  // A load shows `loading`; a reload (`silent`) shows `refreshing` and merges. The reply of a load that
  // a newer load or a save has overtaken is dropped, whatever order they answer in; the newest clears
  // both flags.
  private async fetchSnapshot(silent: boolean): Promise<void> {
    const ticket = this.order.startLoad();
    this.set(silent ? { refreshing: true, error: null } : { loading: true, error: null });
    let snapshot: DaySectionsView;
    try {
      snapshot = await this.api.getDaySections(this.timeZone);
    } catch (failure) {
      if (!this.order.loadIsCurrent(ticket)) return;
      this.onError(silent ? "Failed to refresh day sections:" : "Failed to load day sections:", failure);
      this.set({ loading: false, refreshing: false, error: failure });
      return;
    }
    if (!this.order.loadIsCurrent(ticket)) return;
    this.set({ loading: false, refreshing: false });
    this.receiveSnapshot(snapshot, silent);
  }

  refresh(): Promise<void> {
    return this.state.data ? this.reload() : this.load();
  }

  private receiveSnapshot(next: DaySectionsView, merge: boolean) {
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
      let raw: string | null = null;
      try {
        raw = this.storage?.getItem(this.storageKey) ?? null;
      } catch {
        raw = null;
      }
      const stored = readStoredDraft(raw);
      // Another account's draft, or one nobody can be said to own, is never shown; it is removed below.
      if (stored && this.userId !== null && stored.userId === this.userId) {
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
        dialogOpen: stale,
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
    this.removeStored();
    this.cancelSave();
  }

  // With local changes: a newer snapshot that renders like the base silently replaces it; any other
  // waits for the user.
  private compareRemote(snapshot: DaySectionsView) {
    if (snapshot.server_snapshot_at === this.baseRenderedFrom) return;
    if (this.inFlight) {
      this.heldDuringSave = snapshot;
      return;
    }
    const rendered = renderDaySectionsText(snapshot, this.state.labels);
    const pending = this.state.pendingRemote;
    if (rendered.text === this.state.baseDocument?.text && !pending?.staleDraft) {
      this.baseRenderedFrom = snapshot.server_snapshot_at;
      this.set({ baseDocument: rendered, baseSnapshotAt: snapshot.server_snapshot_at, pendingRemote: null });
      this.reschedule();
      return;
    }
    if (pending && pending.snapshot.server_snapshot_at === snapshot.server_snapshot_at) return;
    this.cancelSave();
    this.set({
      pendingRemote: { reason: "remote_update", snapshot, conflict: null, staleDraft: pending?.staleDraft },
      dialogOpen: true,
      syncState: "conflicted",
    });
  }

  // ---- editing and saving ----

  edit(text: string) {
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
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
  }

  schedule(text?: string) {
    this.cancelSave();
    const target = text ?? this.state.draftText;
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      void this.prepareSave(target);
    }, SAVE_DEBOUNCE_MS);
  }

  // After the base, the data or the pending change moved: save again later when there is something to save.
  private reschedule() {
    this.cancelSave();
    const { data, baseDocument, baseSnapshotAt, pendingRemote } = this.state;
    if (this.hasLocalChanges && data && baseDocument && baseSnapshotAt && !pendingRemote) this.schedule();
  }

  saveNow() {
    this.cancelSave();
    void this.prepareSave(this.state.draftText);
  }

  retry() {
    this.schedule();
  }

  async prepareSave(text: string = this.state.draftText): Promise<void> {
    const { data, baseDocument, baseSnapshotAt, labels } = this.state;
    if (!data || !baseDocument || !baseSnapshotAt) return;
    // One request at a time: the next is built from the reply's snapshot, not from the same base.
    if (this.inFlight) {
      this.saveQueued = true;
      return;
    }
    let draft = text;
    const normalized = normalizeSectionHeaders(draft, labels, [this.baseLabels(), ENGLISH_HEADER_LABELS]);
    if (normalized !== draft) {
      draft = normalized;
      this.latestDraft = normalized;
      this.set({ draftText: normalized });
    }
    const build = buildTreeMutationRequest(baseDocument, draft, labels, baseSnapshotAt, data.timezone);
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
    await this.save(build.request, draft);
  }

  private async save(request: BatchTreeMutateRequest, sentText: string) {
    if (!request.operations.length || !this.state.data) return;
    this.inFlight = true;
    this.saveQueued = false;
    const ticket = this.order.startWrite();
    this.set({ syncState: "saving" });
    let result: BatchTreeMutateResult;
    const abort = new AbortController();
    const deadline = setTimeout(() => abort.abort(new Error("The save took too long.")), SAVE_DEADLINE_MS);
    try {
      result = await this.api.batchTreeMutate(request, abort.signal);
    } catch (failure) {
      this.inFlight = false;
      if (this.disposed) return;
      this.onError("Failed to save the task list:", failure);
      this.set({ syncState: "retryable_error" });
      const held = this.heldDuringSave;
      this.heldDuringSave = null;
      if (held && this.hasLocalChanges) this.compareRemote(held);
      return;
    } finally {
      clearTimeout(deadline);
    }
    this.inFlight = false;
    if (this.disposed) {
      this.settleAfterClose(result, sentText);
      return;
    }
    // The reply is the service's tree after this save: loads asked before it, and snapshots that
    // answered while it was on its way, show an older one.
    this.order.writeLanded(ticket);
    this.heldDuringSave = null;
    if (this.order.loadsOutdated() && (this.state.loading || this.state.refreshing)) this.set({ loading: false, refreshing: false });
    // A conflict whose snapshot already holds this very draft (an earlier request that was given up
    // reached the service after all) is a save like any other.
    if (result.status === "conflict" && !saysTheSame(sentText, renderDaySectionsText(result.snapshot, this.state.labels), this.state.labels)) {
      this.set({
        data: result.snapshot,
        pendingRemote: { reason: "conflict", snapshot: result.snapshot, conflict: result.conflict ?? null },
        dialogOpen: true,
        syncState: "conflicted",
      });
      this.cancelSave();
      return;
    }
    const base = renderDaySectionsText(result.snapshot, this.state.labels);
    this.baseRenderedFrom = result.snapshot.server_snapshot_at;
    const overtaken = this.latestDraft !== sentText;
    if (!overtaken) this.latestDraft = base.text;
    this.set({
      data: result.snapshot,
      baseDocument: base,
      baseSnapshotAt: result.server_snapshot_at,
      pendingRemote: null,
      dialogOpen: false,
      restoredDraft: false,
      draftText: overtaken ? this.state.draftText : base.text,
      syncState: overtaken ? "dirty" : "saved",
    });
    if (overtaken && this.saveQueued) {
      this.saveQueued = false;
      await this.prepareSave(this.latestDraft);
      return;
    }
    this.saveQueued = false;
    this.reschedule();
  }

  // A reply that arrives after the page was left: the stored draft is rebased on the snapshot it made,
  // or removed when the reply covers it, so the next visit does not take the user's own save for a
  // change made elsewhere.
  private settleAfterClose(result: BatchTreeMutateResult, sentText: string) {
    if (result.status === "conflict" || !this.storage) return;
    try {
      if (this.latestDraft === sentText) this.storage.removeItem(this.storageKey);
      else this.storeDraft(this.storage, this.latestDraft, result.server_snapshot_at);
    } catch {
      // A full or blocked storage only loses the draft across a reload.
    }
  }

  private onSyncStateEntered() {
    if (this.savedTimer) clearTimeout(this.savedTimer);
    this.savedTimer = null;
    if (this.state.syncState !== "saved") return;
    this.savedTimer = setTimeout(() => {
      this.savedTimer = null;
      if (this.state.syncState === "saved") this.set({ syncState: "idle" });
    }, SAVED_TO_IDLE_MS);
  }

  // ---- conflict dialog ----

  openDialog() {
    if (this.state.pendingRemote) this.set({ dialogOpen: true });
  }

  cancelDialog() {
    this.set({ dialogOpen: false, copyFeedback: "idle" });
  }

  replaceWithLatest() {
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

  async copyDraft(clipboard: Pick<Clipboard, "writeText"> | null | undefined) {
    try {
      if (!clipboard) throw new Error("no clipboard");
      await clipboard.writeText(this.latestDraft);
      this.set({ copyFeedback: "copied" });
    } catch {
      this.set({ copyFeedback: "failed" });
    }
  }

  // ---- stored draft ----

  private persist() {
    if (this.persistTimer) clearTimeout(this.persistTimer);
    this.persistTimer = null;
    if (!this.initialised || !this.storage) return;
    const { baseDocument, baseSnapshotAt, draftText } = this.state;
    if (!baseDocument || !baseSnapshotAt) return;
    try {
      if (!this.hasLocalChanges) this.storage.removeItem(this.storageKey);
      else this.storeDraft(this.storage, draftText, baseSnapshotAt);
    } catch {
      // A full or blocked storage only loses the draft across a reload.
    }
  }

  // Keeps `text` as the signed-in account's unsaved draft; without an account nothing is kept.
  private storeDraft(storage: DraftStorage, text: string, baseSnapshotAt: string) {
    if (this.userId === null) return;
    const entry: StoredDraft = { text, baseSnapshotAt, headerLabels: this.state.labels, userId: this.userId };
    storage.setItem(this.storageKey, JSON.stringify(entry));
  }

  private removeStored() {
    try {
      this.storage?.removeItem(this.storageKey);
    } catch {
      // Nothing to do.
    }
  }
}
