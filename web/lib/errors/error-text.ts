import { useMessages } from "next-intl";
import { useCallback } from "react";
import { type ErrorCatalog, knownErrorMessage } from "@/lib/errors/known-errors";

// The code a failure carries, where it carries one: the service's `detail` code of an error reply (the
// API client's `ApiError`), a rejection object's `code`, a bridge rejection given as a bare code; a
// request that never reached the service or passed its deadline counts as "network_error" or "timeout".
export function errorCode(error: unknown): string | null {
  if (typeof error === "string") return isCode(error.trim()) ? error.trim() : null;
  if (typeof error !== "object" || error === null) return null;
  const { name, message, code, body } = error as { name?: unknown; message?: unknown; code?: unknown; body?: unknown };
  if (name === "ApiError") {
    const detail = typeof body === "object" && body !== null ? (body as { detail?: unknown }).detail : undefined;
    if (typeof detail === "string" && isCode(detail)) return detail;
    return typeof message === "string" && isCode(message) ? message : null;
  }
  if (name === "TimeoutError") return "timeout";
  // A fetch that failed before any reply: the engines word it differently ("Failed to fetch", "Load
  // failed", "NetworkError when attempting to fetch resource.").
  if (name === "TypeError" && typeof message === "string" && /fetch|load failed|network/i.test(message)) return "network_error";
  if (typeof code === "string" && isCode(code)) return code;
  return null;
}

const isCode = (text: string) => /^[a-z][a-z0-9_]{0,63}$/.test(text);

// The text a user sees for a thrown value. A failure whose code the interface knows is said in the
// interface's language (the catalogs' `Errors` texts); any other speaks for itself: its message. An
// error's stack never goes on screen: in WebKit's engine (the desktop window) it holds only frames
// ("apiRequest@..."), in Chromium's it starts with the message again; either way it is for the console
// (logError), not for the user.
export function errorText(error: unknown, fallback?: string): string {
  return knownErrorMessage(errorCode(error)) ?? rawErrorText(error, fallback);
}

// The same, for a text made while rendering: it follows the catalog of the render itself, so a switch
// of language redraws it at once.
export function useErrorText(): (error: unknown, fallback?: string) => string {
  const catalog = (useMessages() as { Errors?: ErrorCatalog }).Errors ?? null;
  return useCallback((error: unknown, fallback?: string) => knownErrorMessage(errorCode(error), catalog) ?? rawErrorText(error, fallback), [catalog]);
}

// The failure's own words, never translated: for code that decides by the service's code (the sign-in
// pages' tables), not for the screen.
export function rawErrorText(error: unknown, fallback?: string): string {
  if (typeof error === "string" && error.trim()) return error;
  if (typeof error === "object" && error !== null) {
    const { message } = error as { message?: unknown };
    if (typeof message === "string" && message.trim()) return message;
  }
  if (fallback !== undefined) return fallback;
  if (error === undefined || error === null || typeof error === "string") return "";
  if (isErrorLike(error)) return error.name;
  if (typeof error === "object") {
    try {
      return JSON.stringify(error, null, 2) ?? String(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}

// The whole value, stack included, for whoever reads the console.
export function logError(where: string, error: unknown): void {
  console.error(where, error);
}

// DOMException is not an Error in every engine; its name is what tells the failures apart.
function isErrorLike(value: unknown): value is { name: string } {
  return value instanceof Error || (typeof value === "object" && value !== null && typeof (value as { name?: unknown }).name === "string" && "stack" in value);
}
