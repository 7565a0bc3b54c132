"use client";

import { useCallback, useEffect, useRef, useState } from "react";

export type DataSource<T> = {
  data: T | null;
  loading: boolean;
  error: unknown;
  load: () => Promise<void>;
  reload: () => Promise<void>;
};

// One service source of a page: a blocking load that shows `loading`, and a silent reload that only
// swaps the data, merged with the previous reply so unchanged objects stay the same.
export function useDataSource<T>(fetcher: () => Promise<T>, merge?: (previous: T | null, next: T) => T): DataSource<T> {
  const [data, setData] = useState<T | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const latest = useRef({ fetcher, merge });
  useEffect(() => {
    latest.current = { fetcher, merge };
  });
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const apply = useCallback((next: T) => {
    const { merge: mergeNow } = latest.current;
    setData((previous) => (mergeNow ? mergeNow(previous, next) : next));
  }, []);

  // `blocking` shows `loading` for the fetch; a silent one only swaps the data or the error. Loads overlap
  // (the refresh button, a save handed back, a row's action): only the newest reply is applied, and the
  // newest load to end clears `loading`.
  const seq = useRef(0);
  const fetchNow = useCallback(
    async (blocking: boolean) => {
      const mine = ++seq.current;
      if (blocking) setLoading(true);
      setError(null);
      try {
        const next = await latest.current.fetcher();
        if (mounted.current && mine === seq.current) apply(next);
      } catch (failure) {
        if (mounted.current && mine === seq.current) setError(failure);
      } finally {
        if (mounted.current && mine === seq.current) setLoading(false);
      }
    },
    [apply],
  );
  const load = useCallback(() => fetchNow(true), [fetchNow]);
  const reload = useCallback(() => fetchNow(false), [fetchNow]);

  return { data, loading, error, load, reload };
}
