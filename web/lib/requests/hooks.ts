"use client";
// The request module as components use it: an owner per component and a keyed load whose result carries
// its key. What makes a control act once is in ./press.ts.
import { useCallback, useEffect, useState } from "react";
import { useLatest } from "@/lib/requests/latest";
import { useRequestStore } from "@/lib/requests/provider";
import { type Outcome, REQUEST_TIMEOUT_MS, Requests } from "@/lib/requests/requests";

export { useLatest };

// The component's requests; its loads end when it unmounts. Strict mode's rehearsal closes and reopens
// them: call this before the effects that load, so their second run finds the owner open.
export function useRequests(timeoutMs = REQUEST_TIMEOUT_MS): Requests {
  const store = useRequestStore();
  const [requests] = useState(() => new Requests(store, timeoutMs));
  useEffect(() => {
    requests.reopen();
    return () => requests.close();
  }, [requests]);
  return requests;
}

// Runs `start` once the mount has committed (so a mount that strict mode takes back sends nothing), and
// again whenever it or `again` changes; leaving calls off the owner's load of `key`. The one effect
// behind every keyed load of a component.
function useStartAfterMount(requests: Requests, key: string | null, start: (key: string) => unknown, again?: unknown): void {
  useEffect(() => {
    if (key === null) return;
    let live = true;
    void Promise.resolve().then(() => {
      if (live) void start(key);
    });
    return () => {
      live = false;
      requests.cancel(key);
    };
  }, [start, requests, key, again]);
}

// Runs `load` once the mount has committed, and again whenever `load` or `again` changes; leaving calls
// off the owner's load of `key`.
export function useLoadAfterMount(requests: Requests, key: string, load: () => unknown, again?: unknown): void {
  useStartAfterMount(requests, key, load, again);
}

export type Loaded<T> = {
  // What was loaded for the current key (undefined until then, or after a failure with nothing before).
  data: T | undefined;
  error: unknown;
  // No result yet for the current key, or a reload of it under way.
  loading: boolean;
  // The load failed with nothing of the key to show: the page's error view. A failed reload keeps what
  // was shown (and what the page shows inside it, a list just saved to), so it is not this.
  failed: boolean;
  reload: () => Promise<Outcome<T>>;
  // Changes what is shown for the current key (a write's reply applied by id or fields).
  update: (change: (data: T | undefined) => T | undefined) => void;
};

type Shown<T> = { key: string | null; data: T | undefined; error: unknown; busy: number };

// Loads `key` with `fetch` whenever the key changes (null: nothing to load) and on `reload`. A result
// belongs to the key it was loaded for, so a page never shows one key's data under another.
export function useLoad<T>(requests: Requests, key: string | null, fetch: (signal: AbortSignal) => Promise<T>): Loaded<T> {
  const fetchRef = useLatest(fetch);
  const [shown, setShown] = useState<Shown<T>>({ key: null, data: undefined, error: undefined, busy: 0 });

  const run = useCallback(
    async (forKey: string): Promise<Outcome<T>> => {
      setShown((prev) => (prev.key === forKey ? { ...prev, busy: prev.busy + 1 } : { key: forKey, data: undefined, error: undefined, busy: 1 }));
      const outcome = await requests.load(forKey, (signal) => fetchRef.current(signal));
      setShown((prev) => {
        if (prev.key !== forKey) return prev;
        const busy = Math.max(0, prev.busy - 1);
        if (outcome.status === "ok") return { key: forKey, data: outcome.value, error: undefined, busy };
        if (outcome.status === "error") return { ...prev, error: outcome.error, busy };
        return { ...prev, busy };
      });
      return outcome;
    },
    [requests, fetchRef],
  );

  useStartAfterMount(requests, key, run);

  const keyRef = useLatest(key);
  const reload = useCallback(() => (keyRef.current === null ? Promise.resolve<Outcome<T>>({ status: "cancelled" }) : run(keyRef.current)), [keyRef, run]);
  const update = useCallback(
    (change: (data: T | undefined) => T | undefined) => setShown((prev) => (prev.key === keyRef.current ? { ...prev, data: change(prev.data) } : prev)),
    [keyRef],
  );

  const current = shown.key === key;
  const loading = key !== null && (!current || shown.busy > 0);
  return {
    data: current ? shown.data : undefined,
    error: current ? shown.error : undefined,
    loading,
    failed: current && !loading && shown.data === undefined && shown.error !== undefined,
    reload,
    update,
  };
}
