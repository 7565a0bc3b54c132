"use client";

import { useEffect, useState } from "react";

// How long one load of a page (all of its requests together) may take before it counts as failed.
export const LOAD_TIMEOUT_MS = 30_000;

// What a load passes to its requests (`RequestControl`), and whether what it brings is still the page's
// to show: not once a newer load of its slot started or the component left.
export type LoadTicket = { readonly signal: AbortSignal; readonly current: () => boolean };

const abortError = () => new DOMException("The load was replaced or left.", "AbortError");
const timeoutError = () => new DOMException("The request took too long.", "TimeoutError");

// A passed deadline: a failure the page shows with its own text rather than the request's words.
export const isTimeoutError = (error: unknown): boolean => typeof error === "object" && error !== null && (error as { name?: unknown }).name === "TimeoutError";

type Entry = { controller: AbortController; timer: ReturnType<typeof setTimeout> | undefined; cancelled: boolean };

// The loads of one component, one slot for each thing it loads (the lists, the search): a load started
// in a slot aborts the one before it there, closing aborts them all, and each load has one deadline for
// all its requests, which aborts them as a "TimeoutError" and leaves the load current, so its failure
// is shown. A load aborted by the page itself is not current: it shows nothing, neither result nor failure.
export class LoadSlots {
  private readonly entries = new Map<string, Entry>();
  private open = true;

  constructor(private readonly timeoutMs: number = LOAD_TIMEOUT_MS) {}

  start(slot = ""): LoadTicket {
    this.cancel(slot);
    const controller = new AbortController();
    const entry: Entry = { controller, timer: undefined, cancelled: !this.open };
    if (entry.cancelled) controller.abort(abortError());
    else entry.timer = setTimeout(() => controller.abort(timeoutError()), this.timeoutMs);
    this.entries.set(slot, entry);
    return { signal: controller.signal, current: () => !entry.cancelled };
  }

  cancel(slot = ""): void {
    const entry = this.entries.get(slot);
    if (!entry) return;
    this.entries.delete(slot);
    entry.cancelled = true;
    clearTimeout(entry.timer);
    entry.controller.abort(abortError());
  }

  close(): void {
    this.open = false;
    for (const slot of Array.from(this.entries.keys())) this.cancel(slot);
  }

  reopen(): void {
    this.open = true;
  }
}

// The component's load slots, closed when it unmounts. Strict mode's rehearsal closes and opens them
// again: call this before the effects that start loads, so their second run finds the slots open.
export function useLoadSlots(timeoutMs = LOAD_TIMEOUT_MS): LoadSlots {
  const [slots] = useState(() => new LoadSlots(timeoutMs));
  useEffect(() => {
    slots.reopen();
    return () => slots.close();
  }, [slots]);
  return slots;
}
