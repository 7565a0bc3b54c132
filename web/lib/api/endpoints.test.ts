// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Call = { url: string; method: string; body: unknown };
let calls: Call[];
let answers: Array<() => Response>;
let api: typeof import("@/lib/api/endpoints");
let syncEvents: number;

window.addEventListener("larkspan:native-reminder-sync-request", () => (syncEvents += 1));

const ok =
  (body: unknown = {}) =>
  () =>
    new Response(JSON.stringify(body), { status: 200 });

async function load(base = "http://127.0.0.1:5066") {
  vi.stubEnv("NEXT_PUBLIC_API_BASE_URL", base);
  vi.resetModules();
  api = await import("@/lib/api/endpoints");
}

beforeEach(async () => {
  calls = [];
  answers = [];
  syncEvents = 0;
  // A page that can read the service's CSRF cookie: writes go out at once, without fetching the token.
  document.cookie = "quorve_csrf=t; path=/";
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      calls.push({ url: url.replace(/^https?:\/\/[^/]+\/api\/v1/, ""), method: init.method ?? "GET", body: init.body });
      const next = answers.shift();
      if (!next) throw new TypeError("Failed to fetch");
      return next();
    }),
  );
  await load();
});

afterEach(() => {
  document.cookie = "quorve_csrf=; max-age=0; path=/";
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
});

describe("endpoint queries and paths", () => {
  it.each<[string, () => Promise<unknown>, string, string, unknown?]>([
    ["tasks list", () => api.taskApi.list({ offset: 0, limit: 20 }), "GET", "/tasks?limit=20"],
    [
      "notifications list",
      () => api.notificationApi.list({ offset: 0, limit: 20, unreadOnly: false }),
      "GET",
      "/notifications?unread_only=false&limit=20&offset=0",
    ],
    ["task search", () => api.taskApi.search({ status: ["active", "draft"] }), "GET", "/tasks/search?q=&status=active&status=draft"],
    ["task search with words", () => api.taskApi.search({ q: "a b&c", mode: "", limit: 5 }), "GET", "/tasks/search?q=a+b%26c&limit=5"],
    ["ending a focus session", () => api.focusApi.endSession("s1", false), "POST", "/focus/sessions/s1/end?completed=false"],
    ["ending completed", () => api.focusApi.endSession("s1"), "POST", "/focus/sessions/s1/end?completed=true"],
    ["weekly review", () => api.reviewApi.getWeeklyReview(), "GET", "/review/weekly?week_offset=0"],
    ["today's tasks", () => api.tasksApi.getTodayTasks(), "GET", "/tasks/today?timezone=Asia%2FShanghai"],
    ["arranging", () => api.tasksApi.reschedule(undefined, "Europe/Paris"), "POST", "/tasks/reschedule?timezone=Europe%2FParis", "{}"],
    ["mark read without a list", () => api.notificationApi.markRead(), "POST", "/notifications/read", '{"notification_ids":null}'],
    ["inbox flags", () => api.inboxApi.list({ includeProcessed: true, category: "" }), "GET", "/inbox?include_processed=true"],
    [
      "native reminders",
      () => api.notificationApi.listNativeReminders({ limit: 0, horizonHours: 72 }),
      "GET",
      "/notifications/native-reminders?limit=0&horizon_hours=72",
    ],
    ["task records", () => api.taskApi.listRecords("t1"), "GET", "/tasks/t1/records?limit=20"],
    ["companion session without options", () => api.companionApi.getSession("c1"), "GET", "/companion/sessions/c1"],
    [
      "companion session query",
      () => api.companionApi.getHistory("c1", { includeAll: false, eventLimit: 0, eventCursor: "" }),
      "GET",
      "/companion/sessions/c1/history?event_limit=0",
    ],
    ["crisis log", () => api.crisisApi.logAccess("hot line"), "POST", "/crisis/log?resource_clicked=hot+line"],
    ["presign", () => api.uploadsApi.presign({ filePath: "a/b.png", expiresHours: 0 }), "GET", "/uploads/presign?file_path=a%2Fb.png"],
    ["chat send", () => api.chatApi.send({ message: "hi", stream: true }), "POST", "/chat", '{"message":"hi","stream":false}'],
    ["an id cannot reach another endpoint", () => api.taskApi.get("../settings/account?x=1#"), "GET", "/tasks/..%2Fsettings%2Faccount%3Fx%3D1%23"],
    ["step ids are encoded per segment", () => api.taskApi.toggleStep("a/b", "c d"), "POST", "/tasks/a%2Fb/steps/c%20d/toggle"],
    ["device and run ids are encoded per segment", () => api.deviceApi.getRun("dev/1?x", "../run#2"), "GET", "/devices/dev%2F1%3Fx/runs/..%2Frun%232"],
    ["chat history page", () => api.chatApi.getHistory({ limit: 20, beforeId: "m/1" }), "GET", "/chat/history?limit=20&before_id=m%2F1"],
    ["native providers lose the prefix", () => api.authApi.getNativeAuthProviders(), "GET", "/auth/native/providers"],
    [
      "Google exchange leaves out absent keys",
      () => api.authApi.exchangeNativeGoogle({ idToken: "i", nonce: "n" }),
      "POST",
      "/auth/google/native/exchange",
      '{"id_token":"i","nonce":"n"}',
    ],
  ])("%s", async (_, run, method, url, body) => {
    answers.push(ok({}));
    await run();
    expect(calls[0]).toMatchObject({ method, url });
    if (body !== undefined) expect(calls[0].body).toBe(body);
  });

  it.each([
    ["https://svc.example.com", "wss://svc.example.com/api/v1/companion/ws"],
    ["http://127.0.0.1:5066", "ws://127.0.0.1:5066/api/v1/companion/ws"],
  ])("companion socket address for %s", async (base, expected) => {
    await load(base);
    expect(api.companionApi.getWebSocketUrl()).toBe(expected);
    expect(api.notificationApi.getStreamUrl()).toBe(`${base}/api/v1/notifications/stream`);
  });
});

describe("upload ingest form", () => {
  it.each<[string, unknown, string | null]>([
    ["absent", undefined, null],
    ["null", null, null],
    ["false", false, null],
    ["zero", 0, null],
    ["empty text", "", null],
    ["empty list", [], null],
    ["a list", ["a", "b"], '["a","b"]'],
    ["true", true, "true"],
    ["a number", 3, "3"],
  ])("tags %s", async (_, tags, sent) => {
    answers.push(ok({}));
    await api.uploadsApi.ingest(new Blob(["x"]), { tags });
    expect(calls[0]).toMatchObject({ method: "POST", url: "/uploads/ingest" });
    const form = calls[0].body as FormData;
    expect(form.get("tags")).toBe(sent);
    expect(form.has("file")).toBe(true);
  });
});

describe("reply checks", () => {
  it.each<[string, () => Promise<unknown>, unknown, unknown]>([
    ["a wrapped user", () => api.authApi.me(), { user: { id: "u1" }, extra: 1 }, { id: "u1" }],
    ["a bare user", () => api.authApi.login({ identifier: "a", password: "b" }), { id: "u1" }, { id: "u1" }],
    [
      "a phone challenge",
      () => api.authApi.requestPhoneLoginCode({ phone_number: "1" }),
      { challenge_id: 42, expires_in_seconds: 300, resend_after_seconds: "60" },
      { challenge_id: "42", expires_in_seconds: 300, resend_after_seconds: 60 },
    ],
    [
      "a registration without a user",
      () => api.authApi.register({}),
      { user: null, email_verification_sent: 1, email_verification_required: false },
      { user: null, email_verification_sent: true, email_verification_required: false },
    ],
    [
      "providers without google",
      () => api.authApi.getNativeAuthProviders(),
      { apple: { enabled: true } },
      { apple: { enabled: true }, google: { enabled: false, serverClientId: null } },
    ],
  ])("accepts %s", async (_, run, reply, expected) => {
    answers.push(ok(reply));
    await expect(run()).resolves.toEqual(expected);
  });

  it.each<[() => Promise<unknown>, unknown, string]>([
    [() => api.authApi.register({}), { user: null, email_verification_sent: true }, "Invalid register response"],
    [() => api.authApi.verifyPhoneRegister({}), [], "Invalid register response"],
    [() => api.authApi.requestPhoneAuthCode({}), { challenge_id: "c" }, "Invalid phone auth challenge response"],
    [() => api.authApi.getNativeAuthProviders(), "yes", "Invalid native auth providers response"],
  ])("rejects a reply of the wrong shape with %#", async (run, reply, message) => {
    answers.push(ok(reply));
    await expect(run()).rejects.toThrow(message);
  });
});

describe("side effects of the settings and task operations", () => {
  it("takes the settings snapshot and runs the reminder refresh only when the notification flag changes", async () => {
    const settings = await import("@/lib/settings/runtime-user-settings");
    answers.push(ok({ notification_enabled: false, sound_milestone_enabled: false }));
    await api.settingsApi.updatePreferences({ timezone: "Europe/Paris" });
    expect(syncEvents).toBe(0);
    expect(settings.isMilestoneSoundEnabled()).toBe(false);

    answers.push(ok({ notification_enabled: false }));
    await api.settingsApi.updatePreferences({ notification_enabled: false });
    expect(syncEvents).toBe(1);
    // The snapshot exists, so the refresh asks nothing more on a desktop or in a browser.
    expect(calls.map((c) => c.url)).toEqual(["/settings/preferences", "/settings/preferences"]);

    answers.push(ok({ settings: { notification_enabled: true } }));
    await api.settingsApi.getSettingsPage();
    expect(settings.isNotificationPreferenceEnabled()).toBe(true);
  });

  it("loads the settings snapshot through the refresh after a task change when none exists", async () => {
    answers.push(ok({ id: "t1" }), ok({ notification_enabled: true }));
    await expect(api.taskApi.create({ title: "x" })).resolves.toEqual({ id: "t1" });
    expect(syncEvents).toBe(1);
    expect(calls.map((c) => `${c.method} ${c.url}`)).toEqual(["POST /tasks", "GET /settings/preferences"]);
  });

  // A refresh that stalls would hold the task's next write behind it: it ends with its write's signal.
  it("ends a task write's reminder refresh with the write's signal", async () => {
    const refreshSignals: Array<AbortSignal | undefined> = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit = {}) => {
        calls.push({ url: url.replace(/^https?:\/\/[^/]+\/api\/v1/, ""), method: init.method ?? "GET", body: init.body });
        if ((init.method ?? "GET") !== "GET") return ok({ id: "t1" })();
        refreshSignals.push(init.signal ?? undefined);
        return new Promise<Response>((_, reject) => init.signal?.addEventListener("abort", () => reject(init.signal?.reason), { once: true }));
      }),
    );
    const write = new AbortController();
    const outcome = api.taskApi.snooze("t1", {}, { signal: write.signal }).then(
      (reply) => ({ reply }),
      (error: unknown) => ({ error }),
    );
    await vi.waitFor(() => expect(refreshSignals).toHaveLength(1));
    expect(calls.map((c) => `${c.method} ${c.url}`)).toEqual(["POST /tasks/t1/snooze", "GET /settings/preferences"]);
    write.abort();
    // The refresh ends with the write; the snooze itself was stored, and its reply is still the answer.
    await expect(outcome).resolves.toEqual({ reply: { id: "t1" } });
    expect(refreshSignals[0]?.aborted).toBe(true);
  });

  it("signs out on a failing network: still clears the credential state, then rejects with the network error", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await expect(api.authApi.logout()).rejects.toThrow("Failed to fetch");
    expect(calls.map((c) => c.url)).toEqual(["/auth/logout"]);
    expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
  });
});
