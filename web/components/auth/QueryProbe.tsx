"use client";

import { useSearchParams } from "next/navigation";
import { type ReactNode, Suspense, useEffect, useRef, useState } from "react";

export type QueryReader = { get(name: string): string | null };

type Query = QueryReader & { toString(): string };

function Probe({ onQuery }: { onQuery: (query: Query) => void }) {
  const query = useSearchParams();
  useEffect(() => onQuery(query), [query, onQuery]);
  return null;
}

// The query of the current address, or null until the browser has it; `onChange` runs once for every
// new query, keyed by its text, so a second run of the probe's effect for the same query (strict mode
// rehearses every effect) does not show a toast twice or replace the route twice. Only this probe waits
// for the query, so the exported page paints the whole form at once instead of a spinner.
export function useQuery(onChange?: (query: QueryReader) => void): [QueryReader | null, ReactNode] {
  const [query, setQuery] = useState<QueryReader | null>(null);
  const latest = useRef(onChange);
  useEffect(() => {
    latest.current = onChange;
  });
  const handled = useRef<string | null>(null);
  const [onQuery] = useState(() => (next: Query) => {
    const key = next.toString();
    if (key === handled.current) return;
    handled.current = key;
    setQuery(next);
    latest.current?.(next);
  });
  const probe = (
    <Suspense fallback={null}>
      <Probe onQuery={onQuery} />
    </Suspense>
  );
  return [query, probe];
}
