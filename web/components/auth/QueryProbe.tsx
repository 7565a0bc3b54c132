"use client";

import { useSearchParams } from "next/navigation";
import { type ReactNode, Suspense, useEffect, useRef, useState } from "react";

export type QueryReader = { get(name: string): string | null };

function Probe({ onQuery }: { onQuery: (query: QueryReader) => void }) {
  const query = useSearchParams();
  useEffect(() => onQuery(query), [query, onQuery]);
  return null;
}

// The query of the current address, or null until the browser has it; `onChange` runs once for every
// new query. Only this probe waits for the query, so the exported page paints the whole form at once
// instead of a spinner.
export function useQuery(onChange?: (query: QueryReader) => void): [QueryReader | null, ReactNode] {
  const [query, setQuery] = useState<QueryReader | null>(null);
  const latest = useRef(onChange);
  useEffect(() => {
    latest.current = onChange;
  });
  const [onQuery] = useState(() => (next: QueryReader) => {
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
