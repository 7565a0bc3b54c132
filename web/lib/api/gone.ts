import { ApiError } from "@/lib/api/client";

// What a refused write found no longer there (deleted elsewhere): the thing the service names in its
// "<thing>_not_found" ("task", "step", "inbox_item"), or "item" for a 404 that names nothing; null for any
// other failure. A step gone is not its task gone: the page says which.
export function goneThing(error: unknown): string | null {
  if (!(error instanceof ApiError) || error.status !== 404) return null;
  const code = typeof error.body.detail === "string" ? error.body.detail : "";
  return /^([a-z][a-z_]*)_not_found$/.exec(code)?.[1] ?? "item";
}

export function isGone(error: unknown): boolean {
  return goneThing(error) !== null;
}
