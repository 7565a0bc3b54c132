import { API_BASE_URL } from "@/lib/api/base-url";
import { readCookie } from "@/lib/cookies";
import { DEFAULT_APP_LOCALE, LOCALE_COOKIE_NAME, normalizeAppLocale } from "@/lib/locale/locales";
import { getClientPlatformHeader } from "@/lib/native/client-platform";
import { NATIVE_REMINDER_SYNC_EVENT, type NativeReminder, shouldUseNativeScheduledNotifications, syncNativeScheduledReminders } from "@/lib/native/reminders";
import { REQUEST_TIMEOUT_MS } from "@/lib/requests/requests";
import { ensureRuntimeUserSettings } from "@/lib/settings/runtime-user-settings";

export { API_BASE_URL };

export const API_PREFIX = "/api/v1";
export const CSRF_COOKIE_NAME = "quorve_csrf";
export const CSRF_HEADER = "X-CSRF-Token";
export const CLIENT_PLATFORM_HEADER = "x-larkspan-client-platform";
const UI_LOCALE_HEADER = "x-quorve-ui-locale";
const CONTENT_LOCALE_HEADER = "x-quorve-content-locale";
const LOCALE_CONTEXT_HEADER = "x-quorve-locale-context";

export type JsonObject = Record<string, unknown>;

export class ApiError extends Error {
  readonly status: number;
  readonly body: JsonObject;

  constructor(message: string, status: number, body: JsonObject = {}) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.body = body;
  }
}

// How long a request may take and who may call it off. An abort by the caller rejects with an "AbortError"
// (see `isAbortError`: a load that was abandoned is no failure to show); a passed deadline rejects with a
// "TimeoutError", a failure like any other.
export type RequestControl = { signal?: AbortSignal; timeoutMs?: number };

export type ApiRequestOptions = Omit<RequestInit, "headers" | "signal"> & { headers?: Record<string, string> } & RequestControl;

export const isAbortError = (error: unknown): boolean => typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";

const abortError = () => new DOMException("The request was cancelled.", "AbortError");
const timeoutError = () => new DOMException("The request took too long.", "TimeoutError");

// Runs `work` under one signal that ends at the caller's abort or at the deadline, whichever comes first,
// and settles as soon as that signal ends, even while work that cannot be aborted (the CSRF renewal every
// request shares) is still under way.
async function underControl<T>({ signal, timeoutMs }: RequestControl, work: (signal: AbortSignal | undefined) => Promise<T>): Promise<T> {
  if (!signal && timeoutMs === undefined) return work(undefined);
  if (signal?.aborted) throw signal.reason instanceof DOMException ? signal.reason : abortError();
  const controller = new AbortController();
  let stop: (reason: unknown) => void = () => undefined;
  const stopped = new Promise<never>((_, reject) => (stop = reject));
  const end = (reason: DOMException) => {
    controller.abort(reason);
    stop(reason);
  };
  const onAbort = () => end(signal?.reason instanceof DOMException && signal.reason.name === "TimeoutError" ? signal.reason : abortError());
  signal?.addEventListener("abort", onAbort, { once: true });
  const timer = timeoutMs === undefined ? undefined : setTimeout(() => end(timeoutError()), Math.max(0, timeoutMs));
  try {
    return await Promise.race([work(controller.signal), stopped]);
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  }
}

// A request its caller bounds neither by a signal nor by a deadline still has one, the standard one: a
// stalled service must not leave a control busy or a load open for good.
function bounded({ signal, timeoutMs }: RequestControl): RequestControl {
  return signal || timeoutMs !== undefined ? { signal, timeoutMs } : { timeoutMs: REQUEST_TIMEOUT_MS };
}

// Sign-in paths answer 401 as part of their job; a 401 there must not bounce the user to the sign-in page.
const SIGN_IN_PATHS = [
  "/auth/login",
  "/auth/register",
  "/auth/phone/auth/request-code",
  "/auth/phone/auth/verify",
  "/auth/phone/login/request-code",
  "/auth/phone/login/verify",
  "/auth/phone/register/request-code",
  "/auth/phone/register/verify",
  "/auth/forgot-password",
  "/auth/me",
  "/auth/desktop/session/redeem",
];

export const isMutatingMethod = (method: string) => method !== "GET" && method !== "HEAD";

function findHeader(headers: Record<string, string>, name: string): string | undefined {
  const wanted = name.toLowerCase();
  for (const [key, value] of Object.entries(headers)) {
    if (key.toLowerCase() === wanted) return value;
  }
  return undefined;
}

function hasHeader(headers: Record<string, string>, name: string): boolean {
  return findHeader(headers, name) !== undefined;
}

function nonEmpty(value: string | null | undefined): string | undefined {
  const trimmed = value?.trim();
  return trimmed ? trimmed : undefined;
}

function fallbackLocale(): string {
  const cookie = readCookie(LOCALE_COOKIE_NAME);
  if (cookie) return normalizeAppLocale(cookie);
  const lang = typeof document === "undefined" ? undefined : nonEmpty(document.documentElement.getAttribute("lang"));
  if (lang) return normalizeAppLocale(lang);
  const browser = typeof navigator === "undefined" ? undefined : nonEmpty(navigator.language);
  if (browser) return normalizeAppLocale(browser);
  return DEFAULT_APP_LOCALE;
}

function parseLocaleContext(text: string | undefined): { ui?: string; content?: string } {
  if (text === undefined) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== "object" || parsed === null) return {};
    const { ui_locale: ui, content_locale: content } = parsed as JsonObject;
    return {
      ui: typeof ui === "string" ? normalizeAppLocale(ui) : undefined,
      content: typeof content === "string" ? normalizeAppLocale(content) : undefined,
    };
  } catch {
    return {};
  }
}

// The header map of one request: JSON content type, the caller's headers, the CSRF echo on writes, the
// locale headers and the client platform.
export async function buildRequestHeaders(method: string, callerHeaders: Record<string, string> = {}): Promise<Record<string, string>> {
  // Header names compare without regard to case: a caller's "content-type" replaces the default rather
  // than being sent beside it.
  const headers: Record<string, string> = hasHeader(callerHeaders, "Content-Type")
    ? { ...callerHeaders }
    : { "Content-Type": "application/json", ...callerHeaders };
  if (isMutatingMethod(method) && !hasHeader(headers, CSRF_HEADER)) {
    const token = readCookie(CSRF_COOKIE_NAME) || renewedCsrfToken || (await refreshCsrfToken());
    if (token) headers[CSRF_HEADER] = token;
  }

  const callerUi = findHeader(headers, UI_LOCALE_HEADER);
  const callerContent = findHeader(headers, CONTENT_LOCALE_HEADER);
  const callerContext = findHeader(headers, LOCALE_CONTEXT_HEADER);
  const context = parseLocaleContext(callerContext);
  const uiLocale = normalizeAppLocale(callerUi ?? context.ui ?? fallbackLocale());
  const contentLocale = normalizeAppLocale(callerContent ?? context.content ?? uiLocale);
  if (callerUi === undefined) headers[UI_LOCALE_HEADER] = uiLocale;
  if (callerContent === undefined) headers[CONTENT_LOCALE_HEADER] = contentLocale;
  if (callerContext === undefined) {
    headers[LOCALE_CONTEXT_HEADER] = JSON.stringify({ ui_locale: uiLocale, content_locale: contentLocale });
  }

  if (!hasHeader(headers, CLIENT_PLATFORM_HEADER)) {
    const platform = await getClientPlatformHeader();
    if (platform !== null) headers[CLIENT_PLATFORM_HEADER] = platform;
  }
  return headers;
}

async function readErrorBody(response: Response): Promise<JsonObject> {
  try {
    const parsed: unknown = await response.json();
    return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? (parsed as JsonObject) : {};
  } catch {
    return {};
  }
}

export function errorMessageFromBody(body: JsonObject, status: number): string {
  if (body.detail !== undefined && body.detail !== null) return String(body.detail);
  if (body.message !== undefined && body.message !== null) return String(body.message);
  return `Request failed: ${status}`;
}

let loginRedirectStarted = false;

type RedirectWindow = Window & { __LARKSPAN_REDIRECT_TO_LOGIN__?: (target: string) => void };

export function redirectToLoginOnce(): void {
  if (typeof window === "undefined") return;
  const { pathname, search, hash } = window.location;
  if (loginRedirectStarted || pathname === "/login" || pathname === "/login/") return;
  loginRedirectStarted = true;
  const target = `/login?next=${encodeURIComponent(`${pathname}${search}${hash}`)}`;
  const redirect = (window as RedirectWindow).__LARKSPAN_REDIRECT_TO_LOGIN__;
  if (typeof redirect === "function") redirect(target);
  else window.location.replace(target);
}

// The service's cookie is unreadable from a page of another origin (the desktop window's app://localhost
// against the service on 127.0.0.1), so the token is fetched once and kept here, and sent on writes
// whenever the cookie cannot be read. The service keeps one token per session, so it stays good until the
// next sign-in or sign-out; it is fetched before the page's first write, so that no write is refused for
// the lack of it. A write it no longer fits is refused once and renewed as usual.
// Renewals that overlap share one request.
let renewedCsrfToken: string | null = null;
let renewal: Promise<string | null> | null = null;
// Bumped when the session changes, so a renewal started before does not keep the old session's token.
let sessionEpoch = 0;

export function refreshCsrfToken(): Promise<string | null> {
  if (renewal) return renewal;
  const epoch = sessionEpoch;
  const pending = fetchCsrfToken().then((token) => {
    if (epoch === sessionEpoch) renewedCsrfToken = token;
    if (renewal === pending) renewal = null;
    return token;
  });
  renewal = pending;
  return pending;
}

// A write under /auth/ (sign-in, sign-up, sign-out) or the account's deletion may have started or ended
// the session, and with it changed the token.
const mayChangeSession = (method: string, path: string) => path.startsWith("/auth/") || (method === "DELETE" && path === "/settings/account");

function sessionChanged(): void {
  sessionEpoch += 1;
  renewedCsrfToken = null;
  renewal = null;
  if (!readCookie(CSRF_COOKIE_NAME)) void refreshCsrfToken();
}

async function fetchCsrfToken(): Promise<string | null> {
  try {
    const response = await fetch(`${API_BASE_URL}${API_PREFIX}/auth/csrf`, { credentials: "include", cache: "no-store" });
    if (!response.ok) return null;
    const body: unknown = await response.json();
    const token = typeof body === "object" && body !== null ? (body as JsonObject).csrf_token : undefined;
    return typeof token === "string" && token ? token : null;
  } catch {
    return null;
  }
}

const isSignInPath = (path: string) => SIGN_IN_PATHS.some((prefix) => path.startsWith(prefix));

// One request to the service. `signal` and `timeoutMs` bound the whole of it: headers, the CSRF renewal and
// its one retry, and reading the reply.
export function apiRequest<T = unknown>(path: string, options: ApiRequestOptions = {}): Promise<T> {
  const { signal, timeoutMs, ...rest } = options;
  return underControl(bounded({ signal, timeoutMs }), (bound) => request<T>(path, { ...rest, signal: bound }, true));
}

// The same, answering the reply's text unread, for a caller that reads a long reply in slices.
export function apiRequestText(path: string, options: ApiRequestOptions = {}): Promise<string> {
  const { signal, timeoutMs, ...rest } = options;
  return underControl(bounded({ signal, timeoutMs }), (bound) => request<string>(path, { ...rest, signal: bound }, true, "text"));
}

type RequestOptions = Omit<ApiRequestOptions, keyof RequestControl> & { signal?: AbortSignal };

async function request<T>(path: string, options: RequestOptions, allowCsrfRetry: boolean, read: "json" | "text" = "json"): Promise<T> {
  const { headers: callerHeaders, cache, ...rest } = options;
  const method = (options.method ?? "GET").toUpperCase();
  const headers = await buildRequestHeaders(method, callerHeaders);
  const init: RequestInit = { ...rest, method, headers, credentials: "include" };
  if (cache) init.cache = cache;
  else if ((method === "GET" || method === "HEAD") && (path === "/auth/me" || path === "/auth/csrf")) init.cache = "no-store";

  const response = await fetch(`${API_BASE_URL}${API_PREFIX}${path}`, init);

  if (response.status === 401 && !isSignInPath(path)) redirectToLoginOnce();
  if (!response.ok) {
    const body = await readErrorBody(response);
    if (allowCsrfRetry && isMutatingMethod(method) && response.status === 403 && body.detail === "csrf_failed") {
      const token = await refreshCsrfToken();
      if (token) {
        // Drop any CSRF header of the caller's (whatever its letter case) so the fresh token is the only one.
        const retryHeaders = Object.fromEntries(Object.entries(callerHeaders ?? {}).filter(([key]) => key.toLowerCase() !== CSRF_HEADER.toLowerCase()));
        return request<T>(path, { ...options, headers: { ...retryHeaders, [CSRF_HEADER]: token } }, false, read);
      }
    }
    throw new ApiError(errorMessageFromBody(body, response.status), response.status, body);
  }
  if (isMutatingMethod(method) && mayChangeSession(method, path)) sessionChanged();
  if (response.status === 204) return undefined as T;
  if (read === "text") return (await response.text()) as T;
  return (await response.json()) as T;
}

export const get = <T>(path: string, control: RequestControl = {}) => apiRequest<T>(path, control);
export const send = <T>(method: string, path: string, body?: unknown, control: RequestControl = {}) =>
  apiRequest<T>(path, body === undefined ? { method, ...control } : { method, body: JSON.stringify(body), ...control });

export type { NativeReminder };

// Run after every change that can move a reminder: ask listening pages to resync, make sure the settings
// snapshot exists, and on a phone mirror the next reminders into scheduled notifications. Run inside a
// write, it takes the write's control: it ends with the write, and the key's next write waits no longer.
export async function syncNativeRemindersFromServer(control: RequestControl = {}): Promise<void> {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(NATIVE_REMINDER_SYNC_EVENT));
  await ensureRuntimeUserSettings(() => apiRequest("/settings/preferences", control));
  if (!(await shouldUseNativeScheduledNotifications())) return;
  const reply = await apiRequest<{ reminders?: unknown }>("/notifications/native-reminders?limit=32&horizon_hours=72", control);
  const list = Array.isArray(reply?.reminders) ? (reply.reminders as JsonObject[]) : [];
  await syncNativeScheduledReminders(list.map(toNativeReminder));
}

export function toNativeReminder(entry: JsonObject): NativeReminder {
  const channel = typeof entry.channel === "string" && entry.channel ? entry.channel : "task-reminder";
  return {
    id: entry.id as string,
    taskId: entry.task_id as string,
    title: entry.title as string,
    message: (entry.message ?? null) as string | null,
    scheduledFireAt: entry.scheduled_fire_at as string,
    channelId: channel,
  };
}

// Multipart uploads send no headers of their own: the browser sets the form's content type.
export function uploadRequest<T = unknown>(path: string, form: FormData, control: RequestControl = {}): Promise<T> {
  return underControl(bounded(control), (signal) => upload<T>(path, form, signal));
}

async function upload<T>(path: string, form: FormData, signal: AbortSignal | undefined): Promise<T> {
  const response = await fetch(`${API_BASE_URL}${API_PREFIX}${path}`, { method: "POST", body: form, credentials: "include", signal });
  if (response.status === 401) redirectToLoginOnce();
  if (!response.ok) {
    const body = await readErrorBody(response);
    throw new ApiError(uploadErrorMessage(body, response.status), response.status, body);
  }
  return (await response.json()) as T;
}

export function uploadErrorMessage(body: JsonObject, status: number): string {
  const detail = body.detail;
  const inner = typeof detail === "object" && detail !== null && !Array.isArray(detail) ? (detail as JsonObject) : null;
  for (const candidate of [inner?.detail, inner?.message, detail, body.message]) {
    if (candidate === undefined || candidate === null) continue;
    const text = typeof candidate === "object" ? JSON.stringify(candidate) : String(candidate);
    if (text) return text;
  }
  return `Request failed: ${status}`;
}
