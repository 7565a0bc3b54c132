import { ApiError } from "@/lib/api/client";

// A write the service refused because what it changes is no longer there (deleted elsewhere).
export function isGone(error: unknown): boolean {
  return error instanceof ApiError && error.status === 404;
}
