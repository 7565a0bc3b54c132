// The state of the Today checklist's text mode, what it asks of the service, and its timings.
import type { TaskTextDiagnostic, TaskTextDocument, TaskTextHeaderLabels } from "@/lib/checklist/types";
import type { BatchTreeMutateRequest, BatchTreeMutateResult, DaySectionsView } from "@/lib/tasks/day-records";

export const SAVE_DEBOUNCE_MS = 700;
export const SAVED_TO_IDLE_MS = 1200;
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
  // The findings of the draft as it stood when the keys last paused (worked out between frames).
  diagnostics: TaskTextDiagnostic[];
};

// A save's reply: read already, or its text, which the mode reads in slices (a long day's reply takes
// longer than a frame to parse).
export type SaveReply = BatchTreeMutateResult | { replyText: string };

export type TextSyncApi = {
  getDaySections: (timeZone: string) => Promise<DaySectionsView>;
  batchTreeMutate: (request: BatchTreeMutateRequest, signal: AbortSignal) => Promise<SaveReply>;
};
