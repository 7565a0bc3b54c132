"use client";

import { type MouseEvent, useCallback, useRef, useState } from "react";

type Settle = unknown | Promise<unknown>;

export type RunRowAction = (taskId: string, action: () => Settle, event?: MouseEvent) => Promise<void>;

// Which rows have an action running, kept above the rows: a long list draws only the rows near the view,
// and a row that scrolls out and back must still show its action running and refuse a second one.
export function useRowBusy(): { busy: ReadonlySet<string>; run: RunRowAction } {
  const [busy, setBusy] = useState<ReadonlySet<string>>(() => new Set());
  // Read and written in the handlers alone, so two presses in one turn of the event loop see each other.
  const running = useRef(new Set<string>());
  const run = useCallback<RunRowAction>(async (taskId, action, event) => {
    event?.stopPropagation();
    if (running.current.has(taskId)) return;
    running.current.add(taskId);
    setBusy(new Set(running.current));
    try {
      await action();
    } catch {
      // The page logs its own failures; the row only leaves its busy state.
    } finally {
      running.current.delete(taskId);
      setBusy(new Set(running.current));
    }
  }, []);
  return { busy, run };
}
