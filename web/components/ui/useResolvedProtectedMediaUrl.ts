"use client";

import { useEffect, useState } from "react";
import { uploadsApi } from "@/lib/api/endpoints";

type Options = { filename?: string; fallbackUrl?: string | null; errorMessage?: string };

const OPEN_ADDRESS = /^(https?|data|blob):/i;

export function isProtectedMediaPath(value: string | null | undefined): value is string {
  return Boolean(value) && !OPEN_ADDRESS.test(value as string);
}

type Resolution = { value: string; filename?: string; url: string | null };

// A stored upload path becomes a temporary address from the service; open addresses pass through, and
// no value gives the fallback.
export function useResolvedProtectedMediaUrl(value: string | null | undefined, options: Options = {}): string | null {
  const { filename, fallbackUrl, errorMessage } = options;
  const [resolution, setResolution] = useState<Resolution | null>(null);

  useEffect(() => {
    if (!isProtectedMediaPath(value)) return;
    let current = true;
    uploadsApi
      .presign({ filePath: value, filename })
      .then((reply) => {
        if (current) setResolution({ value, filename, url: reply.url });
      })
      .catch((error: unknown) => {
        console.error(errorMessage ?? "Failed to resolve protected media url:", error);
        if (current) setResolution({ value, filename, url: fallbackUrl ?? null });
      });
    // An answer that arrives after the value changed or the component went away is dropped.
    return () => {
      current = false;
    };
  }, [value, filename, fallbackUrl, errorMessage]);

  if (!value) return fallbackUrl ?? null;
  if (!isProtectedMediaPath(value)) return value;
  return resolution && resolution.value === value && resolution.filename === filename ? resolution.url : null;
}
