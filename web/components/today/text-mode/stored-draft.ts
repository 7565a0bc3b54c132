// The unsaved draft kept in the window's session storage, one entry per account, so that leaving the
// page (or another account using the window) never costs a user the text they typed.
import type { TaskTextHeaderLabels } from "@/lib/checklist/types";

export const DRAFT_STORAGE_PREFIX = "task-text-mode:";
// A stored draft larger than this is not restored: session storage is open to every script of the origin.
const MAX_STORED_DRAFT_CHARS = 2_000_000;

export type DraftStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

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

// The key of an account's draft. Earlier versions kept one entry for every account under the bare key.
export function draftStorageKey(draftKey: string, userId: string): string {
  return `${DRAFT_STORAGE_PREFIX}${draftKey}:${userId}`;
}

// What each storage was last given under each key by this page (an entry's fields, or null once removed):
// writing a long draft costs more than a frame, and most changes of the mode's state (its badge above all)
// leave the entry as it is. Every writer of these keys goes through here, so what is remembered is what
// the storage holds.
const lastWritten = new WeakMap<DraftStorage, Map<string, StoredDraft | null>>();

function sameEntry(a: StoredDraft | null | undefined, b: StoredDraft): boolean {
  return (
    !!a &&
    a.text === b.text &&
    a.baseSnapshotAt === b.baseSnapshotAt &&
    a.userId === b.userId &&
    a.headerLabels?.today === b.headerLabels?.today &&
    a.headerLabels?.tomorrow === b.headerLabels?.tomorrow
  );
}

// One account's stored draft. Without an account nothing is read, written or removed. An entry under
// the shared key of earlier versions is taken over only when it names this account; any other (another
// account's, or one that names nobody) is left where it is, neither shown nor removed.
export class DraftStore {
  private readonly key: string | null;
  private readonly sharedKey: string;

  constructor(
    private readonly storage: DraftStorage | null,
    draftKey: string,
    private readonly userId: string | null,
  ) {
    this.key = userId === null ? null : draftStorageKey(draftKey, userId);
    this.sharedKey = DRAFT_STORAGE_PREFIX + draftKey;
  }

  private written(): Map<string, StoredDraft | null> {
    let map = lastWritten.get(this.storage!);
    if (!map) lastWritten.set(this.storage!, (map = new Map()));
    return map;
  }

  // This account's draft, if it left one.
  take(): StoredDraft | null {
    if (!this.storage || this.key === null) return null;
    // Read afresh: the entry may come from an earlier page of this window.
    this.written().delete(this.key);
    try {
      const own = readStoredDraft(this.storage.getItem(this.key));
      if (own) return own.userId === this.userId ? own : null;
      const raw = this.storage.getItem(this.sharedKey);
      const shared = readStoredDraft(raw);
      if (!shared || shared.userId !== this.userId) return null;
      this.storage.setItem(this.key, raw!);
      this.storage.removeItem(this.sharedKey);
      return shared;
    } catch {
      return null;
    }
  }

  write(text: string, baseSnapshotAt: string, headerLabels: TaskTextHeaderLabels) {
    if (!this.storage || this.key === null) return;
    const entry: StoredDraft = { text, baseSnapshotAt, headerLabels: { today: headerLabels.today, tomorrow: headerLabels.tomorrow }, userId: this.userId };
    const written = this.written();
    if (sameEntry(written.get(this.key), entry)) return;
    written.delete(this.key);
    try {
      this.storage.setItem(this.key, JSON.stringify(entry));
      written.set(this.key, entry);
    } catch {
      // A full or blocked storage only loses the draft across a reload.
    }
  }

  remove() {
    if (!this.storage || this.key === null) return;
    const written = this.written();
    if (written.has(this.key) && written.get(this.key) === null) return;
    written.delete(this.key);
    try {
      this.storage.removeItem(this.key);
      written.set(this.key, null);
    } catch {
      // Nothing to do.
    }
  }
}
