import { unwrapAuthUser, validateNativeAuthProviders, validatePhoneAuthChallenge, validateRegisterResult } from "@/lib/api/auth-records";
import { API_BASE_URL, apiRequest, apiRequestText, get, type RequestControl, send, syncNativeRemindersFromServer, uploadRequest } from "@/lib/api/client";
import { buildQuery, pathOf, stripApiPrefix, toWebSocketBase } from "@/lib/api/query";
import type * as R from "@/lib/api/records";
import { type ChatStreamHandlers, type GenericStreamHandlers, type StreamOptions, streamChatTurn, streamTaskEvents } from "@/lib/api/streams";
import { clearNativeGoogleCredentialState } from "@/lib/native/auth";
import { applyRuntimeUserSettingsSnapshot } from "@/lib/settings/runtime-user-settings";

export { API_BASE_URL };

export const FocusSessionStatus = {
  ACTIVE: "active",
  PAUSED: "paused",
  COMPLETED: "completed",
  INTERRUPTED: "interrupted",
} as const;
export type FocusSessionStatus = (typeof FocusSessionStatus)[keyof typeof FocusSessionStatus];

export const NATIVE_PROVIDERS_PATH = "/api/v1/auth/native/providers";
export const NATIVE_APPLE_EXCHANGE_PATH = "/api/v1/auth/apple/native/exchange";
export const NATIVE_GOOGLE_EXCHANGE_PATH = "/api/v1/auth/google/native/exchange";
export const DESKTOP_REDEEM_PATH = "/api/v1/auth/desktop/session/redeem";

type Body = Record<string, unknown>;

// Runs the reminder refresh after a change that can move a reminder, under the change's own control (its
// signal and deadline); resolves with the change's reply.
async function thenRefresh<T>(request: Promise<T>, control?: RequestControl): Promise<T> {
  const reply = await request;
  await syncNativeRemindersFromServer(control);
  return reply;
}

// Keys whose value is absent are left out of a body the client builds.
function compact(body: Record<string, unknown>): Body {
  return Object.fromEntries(Object.entries(body).filter(([, v]) => v !== undefined));
}

export const authApi = {
  register: async (body: Body) => validateRegisterResult(await send("POST", "/auth/register", body)),
  login: async (body: Body) => unwrapAuthUser(await send("POST", "/auth/login", body)),
  requestPhoneLoginCode: async (body: Body) => validatePhoneAuthChallenge(await send("POST", "/auth/phone/login/request-code", body)),
  requestPhoneAuthCode: async (body: Body) => validatePhoneAuthChallenge(await send("POST", "/auth/phone/auth/request-code", body)),
  verifyPhoneLogin: async (body: Body) => unwrapAuthUser(await send("POST", "/auth/phone/login/verify", body)),
  verifyPhoneAuth: async (body: Body) => unwrapAuthUser(await send("POST", "/auth/phone/auth/verify", body)),
  requestPhoneRegisterCode: async (body: Body) => validatePhoneAuthChallenge(await send("POST", "/auth/phone/register/request-code", body)),
  verifyPhoneRegister: async (body: Body) => validateRegisterResult(await send("POST", "/auth/phone/register/verify", body)),
  logout: async (): Promise<unknown> => {
    let failure: { error: unknown } | null = null;
    let reply: unknown;
    try {
      reply = await send("POST", "/auth/logout");
    } catch (error) {
      failure = { error };
    }
    try {
      await clearNativeGoogleCredentialState();
    } catch (error) {
      console.warn("Failed to clear native Google credential state", error);
    }
    if (failure) throw failure.error;
    return reply;
  },
  getNativeAuthProviders: async () => validateNativeAuthProviders(await get(stripApiPrefix(NATIVE_PROVIDERS_PATH))),
  exchangeNativeApple: async (o: {
    idToken: string;
    nonce: string;
    inviteCode?: string;
    authorizationCode?: string;
    firstName?: string;
    lastName?: string;
    email?: string;
  }) =>
    unwrapAuthUser(
      await send(
        "POST",
        stripApiPrefix(NATIVE_APPLE_EXCHANGE_PATH),
        compact({
          id_token: o.idToken,
          nonce: o.nonce,
          invite_code: o.inviteCode,
          authorization_code: o.authorizationCode,
          first_name: o.firstName,
          last_name: o.lastName,
          email: o.email,
        }),
      ),
    ),
  exchangeNativeGoogle: async (o: { idToken: string; nonce: string; inviteCode?: string }) =>
    unwrapAuthUser(
      await send("POST", stripApiPrefix(NATIVE_GOOGLE_EXCHANGE_PATH), compact({ id_token: o.idToken, nonce: o.nonce, invite_code: o.inviteCode })),
    ),
  redeemDesktopSession: async (o: { grant: string; codeVerifier: string }) =>
    unwrapAuthUser(await send("POST", stripApiPrefix(DESKTOP_REDEEM_PATH), { grant: o.grant, code_verifier: o.codeVerifier })),
  me: async (control?: RequestControl) => unwrapAuthUser(await get("/auth/me", control)),
  getWebSocketTicket: () => apiRequest("/auth/ws-ticket", { cache: "no-store" }),
  forgotPassword: (email: string) => send("POST", "/auth/forgot-password", { email }),
  verifyEmail: (token: string) => send<{ ok: boolean; email: string }>("POST", "/auth/verify-email", { token }),
  resendVerification: () => send("POST", "/auth/resend-verification"),
  validateResetToken: (token: string) => send<{ ok: boolean; email: string }>("POST", "/auth/validate-reset-token", { token }),
  resetPassword: (token: string, newPassword: string) => send<{ ok: boolean }>("POST", "/auth/reset-password", { token, new_password: newPassword }),
};

type ListOpts = { limit?: number; offset?: number };

export const taskApi = {
  create: (body: Body, control?: RequestControl) => thenRefresh(send<R.Task>("POST", "/tasks", body, control), control),
  decompose: (body: Body, control?: RequestControl) => thenRefresh(send<R.TaskDecomposeResult>("POST", "/tasks/decompose", body, control), control),
  list: (opts: ListOpts & { status?: string } = {}, control?: RequestControl) =>
    get<R.TaskListResult>(
      `/tasks${buildQuery([
        ["status", opts.status, "set"],
        ["limit", opts.limit, "set"],
        ["offset", opts.offset, "set"],
      ])}`,
      control,
    ),
  search: (opts: ListOpts & { q?: string; mode?: string; status?: string[] } = {}, control?: RequestControl) =>
    get<R.TaskSearchResult>(
      `/tasks/search${buildQuery([
        ["q", opts.q ?? "", "always"],
        ["mode", opts.mode, "set"],
        ["status", opts.status ?? [], "given"],
        ["limit", opts.limit, "set"],
        ["offset", opts.offset, "set"],
      ])}`,
      control,
    ),
  get: (id: string) => get<R.Task>(pathOf`/tasks/${id}`),
  update: (id: string, patch: Body, control?: RequestControl) => thenRefresh(send<R.Task>("PATCH", pathOf`/tasks/${id}`, patch, control), control),
  delete: (id: string, control?: RequestControl) => thenRefresh(send("DELETE", pathOf`/tasks/${id}`, undefined, control), control),
  addStep: (id: string, body: Body, control?: RequestControl) => send<R.TaskStep>("POST", pathOf`/tasks/${id}/steps`, body, control),
  updateStep: (id: string, stepId: string, patch: Body, control?: RequestControl) => send("PATCH", pathOf`/tasks/${id}/steps/${stepId}`, patch, control),
  toggleStep: (id: string, stepId: string, control?: RequestControl) => send("POST", pathOf`/tasks/${id}/steps/${stepId}/toggle`, undefined, control),
  deleteStep: (id: string, stepId: string, control?: RequestControl) => send("DELETE", pathOf`/tasks/${id}/steps/${stepId}`, undefined, control),
  complete: (id: string, control?: RequestControl) => thenRefresh(send("POST", pathOf`/tasks/${id}/complete`, undefined, control), control),
  snooze: (id: string, body?: Body, control?: RequestControl) => thenRefresh(send("POST", pathOf`/tasks/${id}/snooze`, body ?? {}, control), control),
  listRecords: (id: string, limit = 20) => get<R.TaskRecord[]>(`${pathOf`/tasks/${id}/records`}${buildQuery([["limit", limit, "always"]])}`),
  createRecord: (id: string, body: Body, control?: RequestControl) => thenRefresh(send("POST", pathOf`/tasks/${id}/records`, body, control), control),
};

const tz = (timezone: string) => buildQuery([["timezone", timezone, "always"]]);

export const tasksApi = {
  getTodayTasks: (timezone = "Asia/Shanghai") => get<R.DayTasksView>(`/tasks/today${tz(timezone)}`),
  getTomorrowTasks: (timezone = "Asia/Shanghai") => get<R.DayTasksView>(`/tasks/tomorrow${tz(timezone)}`),
  getDaySections: (timezone = "Asia/Shanghai") => get<R.DaySectionsView>(`/tasks/day-sections${tz(timezone)}`),
  // Answers the reply's text unread: the day it carries can be long, and its reader takes it in slices.
  batchTreeMutate: (body: { base_snapshot_at: unknown; timezone: string; operations: R.TreeMutation[] } & Body, signal: AbortSignal) =>
    apiRequestText("/tasks/batch-tree-mutate", { method: "POST", body: JSON.stringify(body), signal }),
  getOverdueTasks: () => get<R.OverdueTasksView>("/tasks/overdue"),
  reschedule: (body: Body = {}, timezone = "Asia/Shanghai", control?: RequestControl) =>
    send<R.ArrangePreview>("POST", `/tasks/reschedule${tz(timezone)}`, body, control),
  optimize: (body: Body = {}, timezone = "Asia/Shanghai", control?: RequestControl) =>
    send<R.ArrangePreview>("POST", `/tasks/optimize${tz(timezone)}`, body, control),
};

export const energyApi = {
  getStatus: (timezone = "Asia/Shanghai") => get<R.EnergyStatus>(`/energy/status${tz(timezone)}`),
  getMode: () => get<R.EnergyMode>("/energy/mode"),
  setMode: (mode: string, control?: RequestControl) => send<R.EnergyMode>("PUT", "/energy/mode", { mode }, control),
};

export const aiApi = {
  getStatus: () => get<R.AiWorkStatus>("/ai/status"),
};

export const inboxApi = {
  create: (body: Body, control?: RequestControl) => send<R.InboxItem>("POST", "/inbox", body, control),
  list: (opts: ListOpts & { category?: string; includeProcessed?: boolean } = {}) =>
    get<R.InboxListResult>(
      `/inbox${buildQuery([
        ["category", opts.category, "set"],
        ["include_processed", opts.includeProcessed, "flag"],
        ["limit", opts.limit, "set"],
        ["offset", opts.offset, "set"],
      ])}`,
    ),
  stats: () => get("/inbox/stats"),
  get: (id: string) => get<R.InboxItem>(pathOf`/inbox/${id}`),
  update: (id: string, patch: Body, control?: RequestControl) => send<R.InboxItem>("PATCH", pathOf`/inbox/${id}`, patch, control),
  delete: (id: string, control?: RequestControl) => send("DELETE", pathOf`/inbox/${id}`, undefined, control),
  batch: (itemIds: string[], action: string, control?: RequestControl) => send("POST", "/inbox/batch", { item_ids: itemIds, action }, control),
};

export const notificationApi = {
  list: (opts: ListOpts & { unreadOnly?: boolean } = {}, control?: RequestControl) =>
    get<R.NotificationListResult>(
      `/notifications${buildQuery([
        ["unread_only", opts.unreadOnly, "given"],
        ["limit", opts.limit, "given"],
        ["offset", opts.offset, "given"],
      ])}`,
      control,
    ),
  getUnreadCount: () => get("/notifications/unread-count"),
  listNativeReminders: (opts: { limit?: number; horizonHours?: number } = {}) =>
    get<{ reminders: unknown[] }>(
      `/notifications/native-reminders${buildQuery([
        ["limit", opts.limit, "given"],
        ["horizon_hours", opts.horizonHours, "given"],
      ])}`,
    ),
  markRead: (ids?: string[] | null, control?: RequestControl) => send("POST", "/notifications/read", { notification_ids: ids ?? null }, control),
  markSingleRead: (id: string, control?: RequestControl) => send("POST", pathOf`/notifications/read/${id}`, undefined, control),
  getStreamUrl: () => `${API_BASE_URL}/api/v1/notifications/stream`,
};

export const focusApi = {
  startSession: (body: Body, control?: RequestControl) => send("POST", "/focus/sessions", body, control),
  getActiveSession: () => get<R.ActiveFocusSession | null>("/focus/sessions/active"),
  endSession: (id: string, completed = true, control?: RequestControl) =>
    send("POST", `${pathOf`/focus/sessions/${id}/end`}${buildQuery([["completed", completed ? "true" : "false", "always"]])}`, undefined, control),
  pauseSession: (id: string, control?: RequestControl) => send("POST", pathOf`/focus/sessions/${id}/pause`, undefined, control),
  resumeSession: (id: string, control?: RequestControl) => send("POST", pathOf`/focus/sessions/${id}/resume`, undefined, control),
  completeStep: (body: Body, control?: RequestControl) => send<R.FocusStepCompletion>("POST", "/focus/steps/complete", body, control),
  createDistraction: (body: Body, control?: RequestControl) => send("POST", "/focus/distractions", body, control),
  listDistractions: (opts: ListOpts & { includeProcessed?: boolean } = {}) =>
    get(
      `/focus/distractions${buildQuery([
        ["include_processed", opts.includeProcessed, "flag"],
        ["limit", opts.limit, "set"],
        ["offset", opts.offset, "set"],
      ])}`,
    ),
  markDistractionProcessed: (id: string, control?: RequestControl) => send("POST", pathOf`/focus/distractions/${id}/process`, undefined, control),
  deleteDistraction: (id: string, control?: RequestControl) => send("DELETE", pathOf`/focus/distractions/${id}`, undefined, control),
  handleStuck: (body: Body, control?: RequestControl) => send("POST", "/focus/stuck", body, control),
};

export const journeysApi = {
  list: () => get("/journeys"),
  create: (body: Body, control?: RequestControl) => send("POST", "/journeys", body, control),
  get: (id: string) => get<R.Journey>(pathOf`/journeys/${id}`),
  update: (id: string, patch: Body, control?: RequestControl) => send("PATCH", pathOf`/journeys/${id}`, patch, control),
  updateStatus: (id: string, status: string, control?: RequestControl) => send("POST", pathOf`/journeys/${id}/status`, { status }, control),
  createStage: (id: string, body: Body, control?: RequestControl) => send("POST", pathOf`/journeys/${id}/stages`, body, control),
  updateStage: (stageId: string, patch: Body, control?: RequestControl) => send("PATCH", pathOf`/journeys/stages/${stageId}`, patch, control),
  createStageTask: (stageId: string, body: Body, control?: RequestControl) => send("POST", pathOf`/journeys/stages/${stageId}/tasks`, body, control),
};

const week = (weekOffset: number) => buildQuery([["week_offset", weekOffset, "always"]]);

export const reviewApi = {
  getWeeklyReview: (weekOffset = 0) => get<R.WeeklyReview>(`/review/weekly${week(weekOffset)}`),
  getJourneyWeeklyReview: (weekOffset = 0) => get(`/review/journeys/weekly${week(weekOffset)}`),
  getFocusTrend: (weekOffset = 0) => get(`/review/focus-trend${week(weekOffset)}`),
  getStrategySuggestions: (weekOffset = 0) => get(`/review/strategy-suggestions${week(weekOffset)}`),
  applyStrategies: (strategyIds: string[], control?: RequestControl) =>
    send("POST", "/review/strategy-suggestions/apply", { strategy_ids: strategyIds }, control),
  getTraitRadar: (weekOffset = 0) => get(`/review/trait-radar${week(weekOffset)}`),
  getStuckReasons: (weekOffset = 0) => get(`/review/stuck-reasons${week(weekOffset)}`),
  createStuckLog: (body: Body, control?: RequestControl) => send("POST", "/review/stuck-logs", body, control),
  getHighlights: (weekOffset = 0) => get(`/review/highlights${week(weekOffset)}`),
  getAchievements: () => get("/review/achievements"),
  createFocusSession: (body: Body, control?: RequestControl) => send("POST", "/review/focus-sessions", body, control),
  getFocusSessions: (opts: ListOpts = {}) =>
    get(
      `/review/focus-sessions${buildQuery([
        ["limit", opts.limit, "set"],
        ["offset", opts.offset, "set"],
      ])}`,
    ),
};

export type ChatTurnCreated = { turn_id: string; user_message_id: string; assistant_message_id: string; status: string };

export const chatApi = {
  send: (body: Body, control?: RequestControl) => send("POST", "/chat", { ...body, stream: false }, control),
  createTurn: (body: { message: string; context?: unknown; attachments?: unknown } & Body, control?: RequestControl) =>
    send<ChatTurnCreated>("POST", "/chat/turns", body, control),
  streamTurn: (turnId: string, handlers: ChatStreamHandlers, opts: StreamOptions = {}) => streamChatTurn(pathOf`/chat/turns/${turnId}/events`, handlers, opts),
  streamTurnReplay: (turnId: string, handlers: GenericStreamHandlers, opts: StreamOptions = {}) =>
    streamTaskEvents(pathOf`/chat/turns/${turnId}/events`, handlers, opts),
  getTurn: (turnId: string) => get(pathOf`/chat/turns/${turnId}`),
  getHistory: (opts: { limit?: number; beforeId?: string } = {}) =>
    get(
      `/chat/history${buildQuery([
        ["limit", opts.limit, "set"],
        ["before_id", opts.beforeId, "set"],
      ])}`,
    ),
  clearHistory: (control?: RequestControl) => send("DELETE", "/chat/history", undefined, control),
};

export const system2TaskApi = {
  get: (id: string, opts: { includeVariables?: boolean } = {}) =>
    get(`${pathOf`/system2/tasks/${id}`}${buildQuery([["include_variables", opts.includeVariables, "flag"]])}`),
  streamEvents: (id: string, handlers: GenericStreamHandlers, opts: StreamOptions = {}) =>
    streamTaskEvents(pathOf`/system2/tasks/${id}/events`, handlers, opts),
};

export type CompanionSessionQuery = {
  includeAll?: boolean;
  eventLimit?: number;
  summaryLimit?: number;
  messageLinkLimit?: number;
  eventCursor?: string;
  summaryCursor?: string;
  messageLinkCursor?: string;
};

export function companionSessionQuery(opts?: CompanionSessionQuery): string {
  if (!opts) return "";
  return buildQuery([
    ["include_all", opts.includeAll, "flag"],
    ["event_limit", opts.eventLimit, "given"],
    ["summary_limit", opts.summaryLimit, "given"],
    ["message_link_limit", opts.messageLinkLimit, "given"],
    ["event_cursor", opts.eventCursor, "set"],
    ["summary_cursor", opts.summaryCursor, "set"],
    ["message_link_cursor", opts.messageLinkCursor, "set"],
  ]);
}

export const companionApi = {
  getWebSocketUrl: () => `${toWebSocketBase(API_BASE_URL)}/api/v1/companion/ws`,
  startSession: (body: Body, control?: RequestControl) => send("POST", "/companion/sessions", body, control),
  getActiveSession: () => get("/companion/sessions/active"),
  updateSession: (id: string, patch: Body, control?: RequestControl) => send("PATCH", pathOf`/companion/sessions/${id}`, patch, control),
  endSession: (id: string, body: Body = {}, control?: RequestControl) => send("POST", pathOf`/companion/sessions/${id}/end`, body, control),
  appendEvent: (id: string, body: Body, control?: RequestControl) => send("POST", pathOf`/companion/sessions/${id}/events`, body, control),
  createSummary: (id: string, body: Body, control?: RequestControl) => send("POST", pathOf`/companion/sessions/${id}/summaries`, body, control),
  linkMessage: (id: string, body: Body, control?: RequestControl) => send("POST", pathOf`/companion/sessions/${id}/message-links`, body, control),
  getSession: (id: string, opts?: CompanionSessionQuery) => get(`${pathOf`/companion/sessions/${id}`}${companionSessionQuery(opts)}`),
  getHistory: (id: string, opts?: CompanionSessionQuery) => get(`${pathOf`/companion/sessions/${id}/history`}${companionSessionQuery(opts)}`),
  getLinkedMessages: (id: string, opts?: CompanionSessionQuery, control?: RequestControl) =>
    get(`${pathOf`/companion/sessions/${id}/linked-messages`}${companionSessionQuery(opts)}`, control),
};

export const uploadsApi = {
  store: (file: Blob) => {
    const form = new FormData();
    form.append("file", file);
    return uploadRequest<{ file_path: string } & Body>("/uploads/store", form);
  },
  ingest: (file: Blob, opts: { context?: string; chatId?: string; tags?: unknown } = {}) => {
    const form = new FormData();
    form.append("file", file);
    if (opts.context) form.append("context", opts.context);
    if (opts.chatId) form.append("chat_id", opts.chatId);
    const tags = opts.tags;
    const tagsSet = tags !== undefined && tags !== null && tags !== "" && tags !== 0 && tags !== false && !(Array.isArray(tags) && tags.length === 0);
    if (tagsSet) {
      form.append("tags", JSON.stringify(tags));
    }
    return uploadRequest("/uploads/ingest", form);
  },
  getJob: (jobId: string) => get(pathOf`/uploads/jobs/${jobId}`),
  presign: (opts: { filePath: string; expiresHours?: number; filename?: string }) =>
    get<{ url: string } & Body>(
      `/uploads/presign${buildQuery([
        ["file_path", opts.filePath, "always"],
        ["expires_hours", opts.expiresHours, "set"],
        ["filename", opts.filename, "set"],
      ])}`,
    ),
};

export const onboardingApi = {
  submitSurvey: (body: Body, control?: RequestControl) => send("POST", "/onboarding/survey", body, control),
  getSurvey: (control?: RequestControl) => get("/onboarding/survey", control),
  complete: (body: Body, control?: RequestControl) => send("POST", "/onboarding/complete", body, control),
  getStatus: (control?: RequestControl) => get<{ onboarding_completed: boolean } & Body>("/onboarding/status", control),
  decomposeTask: (body: Body, control?: RequestControl) => send("POST", "/onboarding/task-decompose", body, control),
};

export const crisisApi = {
  getResources: () => get("/crisis"),
  logAccess: (resource?: string) => send("POST", `/crisis/log${buildQuery([["resource_clicked", resource, "set"]])}`),
};

export const settingsApi = {
  getSettingsPage: async () => {
    const reply = await get<R.SettingsPageData>("/settings");
    applyRuntimeUserSettingsSnapshot(reply?.settings);
    return reply;
  },
  getPreferences: async () => {
    const reply = await get<R.UserPreferences>("/settings/preferences");
    applyRuntimeUserSettingsSnapshot(reply);
    return reply;
  },
  updatePreferences: async (patch: Body, control?: RequestControl) => {
    const reply = await send<R.UserPreferences>("PATCH", "/settings/preferences", patch, control);
    applyRuntimeUserSettingsSnapshot(reply);
    if (typeof patch.notification_enabled === "boolean") await syncNativeRemindersFromServer(control);
    return reply;
  },
  getPersonalization: () => get<R.PersonalizationSettings>("/settings/personalization"),
  updatePersonalization: (patch: Body, control?: RequestControl) => send<R.PersonalizationSettings>("PATCH", "/settings/personalization", patch, control),
  getAccountInfo: () => get("/settings/account"),
  updateAccountInfo: (patch: Body, control?: RequestControl) => send("PATCH", "/settings/account", patch, control),
  exportData: (body: Body, control?: RequestControl) => send("POST", "/settings/export", body, control),
  deleteAccount: (control?: RequestControl) => send("DELETE", "/settings/account", undefined, control),
};

export const deviceApi = {
  list: (control?: RequestControl) => get<{ items: R.PairedDevice[] } & Body>("/devices", control),
  pair: (body: Body, control?: RequestControl) => send("POST", "/devices/pair", body, control),
  get: (id: string) => get(pathOf`/devices/${id}`),
  rename: (id: string, name: string, control?: RequestControl) => send<Partial<R.PairedDevice>>("PATCH", pathOf`/devices/${id}`, { name }, control),
  remove: (id: string, control?: RequestControl) => send("DELETE", pathOf`/devices/${id}`, undefined, control),
  getCapabilities: (id: string) => get(pathOf`/devices/${id}/capabilities`),
  run: (id: string, body: Body, control?: RequestControl) => send("POST", pathOf`/devices/${id}/runs`, body, control),
  listRuns: (id: string, opts: { limit?: number } = {}, control?: RequestControl) =>
    get(`${pathOf`/devices/${id}/runs`}${buildQuery([["limit", opts.limit, "set"]])}`, control),
  getRun: (id: string, runId: string) => get<R.DeviceRun>(pathOf`/devices/${id}/runs/${runId}`),
  resolveRunApproval: (id: string, runId: string, decision: string, control?: RequestControl) =>
    send<R.DeviceRun>("POST", pathOf`/devices/${id}/runs/${runId}/approval`, { decision }, control),
};
