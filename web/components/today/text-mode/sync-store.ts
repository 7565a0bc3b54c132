// The text mode's state as an external store for React: the state and its listeners, the draft's
// findings computed once per text, the "saved" badge falling back to idle, and the draft kept in the
// window's storage while it differs from the base. The synchronisation itself is the controller's.
import { buildTaskTextTree, parseTaskText, resolveHeaderLabels, validateTaskText } from "@/lib/checklist/parse";
import type { TaskTextDiagnostic, TaskTextDocument, TaskTextHeaderLabels } from "@/lib/checklist/types";
import { sameDiagnostics } from "@/components/today/text-mode/draft-compare";
import type { DraftStore } from "@/components/today/text-mode/stored-draft";
import { SAVED_TO_IDLE_MS, type TextSyncState } from "@/components/today/text-mode/sync-state";

// Writing a long draft to session storage costs more than a frame, so typing writes it once the keys
// pause; any other change of state, leaving the page and disposal write it at once.
export const DRAFT_PERSIST_DELAY_MS = 250;

export class TextSyncStore {
  protected state: TextSyncState;
  // The newest draft text, set at once on every edit (also between renders).
  protected latestDraft = "";
  // Whether the stored draft has been looked at (once per mount); nothing is written before.
  protected initialised = false;
  protected disposed = false;
  private listeners = new Set<() => void>();
  private savedTimer: ReturnType<typeof setTimeout> | null = null;
  private persistTimer: ReturnType<typeof setTimeout> | null = null;
  private derivedFor: { text: string; today: string; tomorrow: string } | null = null;
  private derived: { document: TaskTextDocument; diagnostics: TaskTextDiagnostic[] } | null = null;

  constructor(
    labels: TaskTextHeaderLabels,
    protected readonly drafts: DraftStore,
  ) {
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
      labels: resolveHeaderLabels(labels),
      diagnostics: [],
    };
  }

  getState = (): TextSyncState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  protected set(patch: Partial<TextSyncState>, persistLater = false) {
    if (this.disposed) return;
    const previous = this.state;
    this.state = { ...previous, ...patch };
    if ("syncState" in patch && patch.syncState !== previous.syncState) this.onSyncStateEntered();
    if (this.state.draftText !== previous.draftText || this.state.labels !== previous.labels) this.onDraftChanged();
    if (persistLater) this.persistSoon();
    else this.persist();
    for (const listener of this.listeners) listener();
  }

  get hasLocalChanges(): boolean {
    const { baseDocument, draftText } = this.state;
    return Boolean(baseDocument) && draftText !== baseDocument!.text;
  }

  // The parse and diagnostics of a draft (by default the current one), computed once per text and labels.
  getDraftAnalysis(draftText: string = this.state.draftText): { document: TaskTextDocument; diagnostics: TaskTextDiagnostic[] } {
    const known = this.knownAnalysis(draftText);
    if (known) return known;
    const document = parseTaskText(draftText, this.state.labels);
    const diagnostics = this.keepAnalysis(draftText, document, validateTaskText(document, buildTaskTextTree(document)));
    return { document, diagnostics };
  }

  // The draft or the labels changed: its findings are to be worked out again.
  protected onDraftChanged() {}

  // Records the findings of `draftText` under the current labels (worked out elsewhere), so that a save
  // of that very text needs no parse of its own; the same findings keep the same list, so the editor does
  // not redraw its marks.
  protected keepAnalysis(draftText: string, document: TaskTextDocument, found: TaskTextDiagnostic[]): TaskTextDiagnostic[] {
    const { labels } = this.state;
    const previous = this.derived?.diagnostics;
    const diagnostics = previous && sameDiagnostics(previous, found) ? previous : found;
    this.derived = { document, diagnostics };
    this.derivedFor = { text: draftText, today: labels.today, tomorrow: labels.tomorrow };
    return diagnostics;
  }

  // The findings of `draftText` when they are known already, else null.
  protected knownAnalysis(draftText: string): { document: TaskTextDocument; diagnostics: TaskTextDiagnostic[] } | null {
    const { labels } = this.state;
    const key = this.derivedFor;
    return this.derived && key && key.text === draftText && key.today === labels.today && key.tomorrow === labels.tomorrow ? this.derived : null;
  }

  // Writes a draft whose write is still waiting for a pause in typing (the page is being left).
  flushDraft() {
    if (this.persistTimer) this.persist();
  }

  // ---- conflict dialog ----

  openDialog() {
    if (this.state.pendingRemote) this.set({ dialogOpen: true });
  }

  cancelDialog() {
    this.set({ dialogOpen: false, copyFeedback: "idle" });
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

  protected stopStoreTimers() {
    if (this.savedTimer) clearTimeout(this.savedTimer);
    this.savedTimer = null;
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

  private persistSoon() {
    if (this.persistTimer) clearTimeout(this.persistTimer);
    this.persistTimer = setTimeout(() => {
      this.persistTimer = null;
      this.persist();
    }, DRAFT_PERSIST_DELAY_MS);
  }

  private persist() {
    if (this.persistTimer) clearTimeout(this.persistTimer);
    this.persistTimer = null;
    if (!this.initialised) return;
    const { baseDocument, baseSnapshotAt, draftText, labels } = this.state;
    if (!baseDocument || !baseSnapshotAt) return;
    if (this.hasLocalChanges) this.drafts.write(draftText, baseSnapshotAt, labels);
    else this.drafts.remove();
  }
}
