"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import { useRequests } from "@/lib/requests/hooks";

export type DataSource<T> = {
  data: T | null;
  loading: boolean;
  error: unknown;
  load: () => Promise<void>;
  reload: () => Promise<void>;
};

// One service source of a page, loaded under `key` through the request module: a blocking load that
// shows `loading`, and a silent reload that only swaps the data, merged with the previous reply so
// unchanged objects stay the same. Loads overlap (the refresh button, a save handed back, a row's
// action): a newer one calls the older off, and a load never answers with a state older than a write of
// its key (a save of the day waits the day's loads).
export function useDataSource<T>(key: string, fetcher: () => Promise<T>, merge?: (previous: T | null, next: T) => T): DataSource<T> {
  const requests = useRequests();
  const [data, setData] = useState<T | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const latest = useRef({ key, fetcher, merge });
  useEffect(() => {
    latest.current = { key, fetcher, merge };
  });

  const fetchNow = useCallback(
    async (blocking: boolean) => {
      if (blocking) setLoading(true);
      setError(null);
      const { key: forKey, fetcher: fetch } = latest.current;
      const outcome = await requests.load(forKey, () => fetch());
      // Called off by a newer load (which ends `loading`) or by leaving the page: nothing to show.
      if (outcome.status === "cancelled") return;
      if (outcome.status === "ok") {
        const mergeNow = latest.current.merge;
        setData((previous) => (mergeNow ? mergeNow(previous, outcome.value) : outcome.value));
      } else setError(outcome.error);
      setLoading(false);
    },
    [requests],
  );
  const load = useCallback(() => fetchNow(true), [fetchNow]);
  const reload = useCallback(() => fetchNow(false), [fetchNow]);

  return { data, loading, error, load, reload };
}
