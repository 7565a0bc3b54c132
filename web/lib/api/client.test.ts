// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Call = { url: string; init: RequestInit };
let calls: Call[];
let answers: Array<() => Response>;
let client: typeof import("@/lib/api/client");
let redirects: string[];

const json = (status: number, body: unknown) => () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status });

beforeEach(async () => {
  calls = [];
  answers = [];
  redirects = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return (answers.shift() ?? json(200, {}))();
    }),
  );
  (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__ = (target: string) => redirects.push(target);
  window.history.replaceState({}, "", "/today?x=1");
  document.documentElement.removeAttribute("lang");
  vi.resetModules();
  client = await import("@/lib/api/client");
});

afterEach(() => {
  vi.unstubAllGlobals();
  for (const name of ["quorve_csrf", "larkspan-ui-locale"]) document.cookie = `${name}=; max-age=0; path=/`;
});

const headersOf = (i = 0) => calls[i].init.headers as Record<string, string>;

describe("request headers", () => {
  it.each([
    ["GET", undefined],
    ["HEAD", undefined],
    ["POST", "tok 1"],
    ["PUT", "tok 1"],
    ["PATCH", "tok 1"],
    ["delete", "tok 1"],
  ])("%s carries the CSRF cookie only when it changes data", async (method, expected) => {
    document.cookie = "quorve_csrf=tok%201; path=/";
    await client.apiRequest("/tasks", { method });
    expect(headersOf()["X-CSRF-Token"]).toBe(expected);
    expect(calls[0].init.method).toBe(method.toUpperCase());
    expect(calls[0].init.credentials).toBe("include");
  });

  it("keeps the caller's own CSRF header in any letter case and the caller's content type", async () => {
    document.cookie = "quorve_csrf=cookie; path=/";
    const headers = await client.buildRequestHeaders("POST", { "x-csrf-token": "mine", "content-type": "text/plain" });
    expect(Object.keys(headers).filter((k) => k.toLowerCase() === "x-csrf-token")).toEqual(["x-csrf-token"]);
    expect(headers["x-csrf-token"]).toBe("mine");
    expect(headers["content-type"]).toBe("text/plain");
    expect(Object.keys(headers).filter((k) => k.toLowerCase() === "content-type")).toEqual(["content-type"]);
    expect(new Headers(headers).get("content-type")).toBe("text/plain");
  });

  it.each<[string, string | null, string | null, Record<string, string>, string, string]>([
    ["the root lang without a cookie", null, "zh", {}, "zh-CN", "zh-CN"],
    ["the cookie first", "fr-FR", "zh", {}, "fr-FR", "fr-FR"],
    ["the browser language last", null, null, {}, "en-US", "en-US"],
    ["the caller's context", "fr-FR", null, { "X-Quorve-Locale-Context": '{"ui_locale":"es","content_locale":"zh"}' }, "es-ES", "zh-CN"],
    ["a broken context counts as empty", "fr-FR", null, { "x-quorve-locale-context": "{" }, "fr-FR", "fr-FR"],
    ["the caller's UI header", null, null, { "X-Quorve-UI-Locale": "es" }, "es-ES", "es-ES"],
  ])("locales from %s", async (_, cookie, lang, callerHeaders, ui, content) => {
    if (cookie) document.cookie = `larkspan-ui-locale=${cookie}; path=/`;
    if (lang) document.documentElement.setAttribute("lang", lang);
    const headers = await client.buildRequestHeaders("GET", callerHeaders);
    const find = (name: string) => Object.entries(headers).find(([k]) => k.toLowerCase() === name)?.[1];
    if (!("X-Quorve-UI-Locale" in callerHeaders)) expect(find("x-quorve-ui-locale")).toBe(ui);
    expect(find("x-quorve-content-locale")).toBe(content);
    if (Object.keys(callerHeaders).every((k) => k.toLowerCase() !== "x-quorve-locale-context")) {
      expect(headers["x-quorve-locale-context"]).toBe(`{"ui_locale":"${ui}","content_locale":"${content}"}`);
    }
  });

  it("sends no client-platform header in a plain browser, and never caches the session check", async () => {
    await client.apiRequest("/auth/me");
    await client.apiRequest("/tasks");
    await client.apiRequest("/tasks", { cache: "reload" });
    expect(headersOf()["x-larkspan-client-platform"]).toBeUndefined();
    expect(calls.map((c) => c.init.cache)).toEqual(["no-store", undefined, "reload"]);
    expect(calls[0].url).toBe("http://127.0.0.1:5066/api/v1/auth/me");
  });
});

describe("replies", () => {
  it.each<[string, () => Response, { message: string; status: number; body: unknown }]>([
    [
      "detail first",
      json(400, { detail: "invalid_credentials", message: "m" }),
      { message: "invalid_credentials", status: 400, body: { detail: "invalid_credentials", message: "m" } },
    ],
    ["message next", json(422, { message: "bad" }), { message: "bad", status: 422, body: { message: "bad" } }],
    ["empty detail stays empty", json(400, { detail: "" }), { message: "", status: 400, body: { detail: "" } }],
    ["plain text body", json(500, "Internal error"), { message: "Request failed: 500", status: 500, body: {} }],
    ["a JSON list body", json(500, [1]), { message: "Request failed: 500", status: 500, body: {} }],
  ])("an error status rejects with ApiError: %s", async (_, answer, expected) => {
    answers.push(answer);
    const error = await client.apiRequest("/tasks").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(client.ApiError);
    expect(error).toMatchObject({ name: "ApiError", ...expected });
  });

  it("resolves 204 with no value and rejects an empty 200 with a parse error", async () => {
    document.cookie = "quorve_csrf=tok; path=/";
    answers.push(() => new Response(null, { status: 204 }), json(200, ""));
    await expect(client.apiRequest("/tasks/1", { method: "DELETE" })).resolves.toBeUndefined();
    await expect(client.apiRequest("/tasks")).rejects.toThrow(SyntaxError);
  });
});

describe("the sign-in redirect", () => {
  it("sends the user to sign in once per page, never from the sign-in paths", async () => {
    answers.push(json(401, {}), json(401, {}), json(401, {}));
    await expect(client.apiRequest("/auth/me")).rejects.toMatchObject({ status: 401 });
    expect(redirects).toEqual([]);
    await expect(client.apiRequest("/tasks")).rejects.toMatchObject({ status: 401 });
    await expect(client.apiRequest("/inbox")).rejects.toMatchObject({ status: 401 });
    expect(redirects).toEqual(["/login?next=%2Ftoday%3Fx%3D1"]);
  });

  it.each(["/login", "/login/"])("does nothing on %s", async (path) => {
    window.history.replaceState({}, "", path);
    answers.push(json(401, {}));
    await expect(client.apiRequest("/tasks")).rejects.toMatchObject({ status: 401 });
    expect(redirects).toEqual([]);
  });
});

describe("CSRF renewal", () => {
  // Where the page can read the service's cookie (a page served from the service's own site).
  const withReadableCookie = () => (document.cookie = "quorve_csrf=stale; path=/");
  const path = (c: Call) => c.url.replace("http://127.0.0.1:5066", "");
  const tokenOf = (c: Call) => (c.init.headers as Record<string, string> | undefined)?.["X-CSRF-Token"];

  it("renews the token once and sends the same request again with it", async () => {
    withReadableCookie();
    answers.push(json(403, { detail: "csrf_failed" }), json(200, { csrf_token: "fresh" }), json(200, { ok: 1 }));
    const body = JSON.stringify({ title: "t" });
    await expect(client.apiRequest("/tasks", { method: "POST", body, headers: { "X-Extra": "1" } })).resolves.toEqual({ ok: 1 });
    expect(calls.map(path)).toEqual(["/api/v1/tasks", "/api/v1/auth/csrf", "/api/v1/tasks"]);
    expect(calls[1].init).toMatchObject({ credentials: "include", cache: "no-store" });
    expect(calls[2].init.body).toBe(body);
    expect(headersOf(2)).toMatchObject({ "X-Extra": "1", "X-CSRF-Token": "fresh" });
  });

  it.each<[string, string, Array<() => Response>, string, number]>([
    ["a GET is not renewed", "GET", [json(403, { detail: "csrf_failed" })], "csrf_failed", 1],
    ["another 403 is not renewed", "POST", [json(403, { detail: "forbidden" })], "forbidden", 1],
    ["no fresh token keeps the first 403", "POST", [json(403, { detail: "csrf_failed" }), json(200, { csrf_token: "" })], "csrf_failed", 2],
    [
      "a second failure is final",
      "POST",
      [json(403, { detail: "csrf_failed" }), json(200, { csrf_token: "t" }), json(403, { detail: "csrf_failed" })],
      "csrf_failed",
      3,
    ],
  ])("%s", async (_, method, replies, message, fetches) => {
    withReadableCookie();
    answers.push(...replies);
    await expect(client.apiRequest("/tasks", { method })).rejects.toMatchObject({ status: 403, message });
    expect(calls).toHaveLength(fetches);
  });

  it("with the cookie unreadable, overlapping first writes share one fetch of the token and are each sent once with it", async () => {
    answers.push(json(200, { csrf_token: "session" }));
    await Promise.all(["a", "b", "c"].map((id) => client.apiRequest(`/tasks/${id}`, { method: "PATCH" })));
    expect(calls.map((c) => [path(c), tokenOf(c)])).toEqual([
      ["/api/v1/auth/csrf", undefined],
      ["/api/v1/tasks/a", "session"],
      ["/api/v1/tasks/b", "session"],
      ["/api/v1/tasks/c", "session"],
    ]);
    calls = [];
    await Promise.all(["a", "b"].map((id) => client.apiRequest(`/tasks/${id}`, { method: "PATCH" })));
    await client.apiRequest("/tasks");
    expect(calls.map((c) => [path(c), tokenOf(c)])).toEqual([
      ["/api/v1/tasks/a", "session"],
      ["/api/v1/tasks/b", "session"],
      ["/api/v1/tasks", undefined],
    ]);
    // A readable cookie comes first.
    document.cookie = "quorve_csrf=from-cookie; path=/";
    calls = [];
    await client.apiRequest("/tasks/a", { method: "DELETE" });
    expect(tokenOf(calls[0])).toBe("from-cookie");
  });

  it.each([
    ["sign-in", "POST", "/auth/login"],
    ["sign-out", "POST", "/auth/logout"],
    ["deleting the account", "DELETE", "/settings/account"],
  ])("%s drops the kept token and fetches the new session's", async (_, method, changing) => {
    answers.push(json(200, { csrf_token: "old" }), json(200, {}));
    await client.apiRequest("/tasks", { method: "POST" });
    // A renewal still in flight when the session changes must not bring the old token back.
    let release: (r: Response) => void = () => {};
    answers.push(() => new Promise<Response>((done) => (release = done)) as unknown as Response);
    const stale = client.refreshCsrfToken();
    answers.push(json(200, {}), json(200, { csrf_token: "new" }), json(200, {}));
    await client.apiRequest(changing, { method });
    release(new Response(JSON.stringify({ csrf_token: "old-late" })));
    await stale;
    calls = [];
    await client.apiRequest("/tasks", { method: "POST" });
    expect(calls.map((c) => [path(c), tokenOf(c)])).toEqual([["/api/v1/tasks", "new"]]);
  });

  it("forgets a kept token when its renewal fails, and a write without one goes out bare", async () => {
    answers.push(json(200, { csrf_token: "old" }), json(200, {}));
    await client.apiRequest("/tasks", { method: "POST" });
    answers.push(json(403, { detail: "csrf_failed" }), json(500, {}));
    await expect(client.apiRequest("/tasks", { method: "POST" })).rejects.toMatchObject({ status: 403 });
    answers.push(json(500, {}), json(200, {}));
    calls = [];
    await client.apiRequest("/tasks", { method: "POST" });
    expect(calls.map((c) => [path(c), tokenOf(c)])).toEqual([
      ["/api/v1/auth/csrf", undefined],
      ["/api/v1/tasks", undefined],
    ]);
  });
});

describe("uploads", () => {
  it.each<[unknown, string]>([
    [{ detail: { message: "too large" } }, "too large"],
    [{ detail: { detail: "inner", message: "m" } }, "inner"],
    [{ detail: "flat" }, "flat"],
    [{ message: "msg" }, "msg"],
    [{}, "Request failed: 413"],
  ])("a refused upload with %j fails with %s", async (body, message) => {
    answers.push(json(413, body));
    await expect(client.uploadRequest("/uploads/store", new FormData())).rejects.toMatchObject({ status: 413, message });
    expect(calls[0].init.headers).toBeUndefined();
  });
});

describe("cancelling a request and giving it a deadline", () => {
  // A fetch that never answers by itself: it rejects when its signal ends, as a real fetch does.
  function heldFetch() {
    const signals: Array<AbortSignal | undefined> = [];
    vi.stubGlobal(
      "fetch",
      vi.fn((url: string, init: RequestInit = {}) => {
        calls.push({ url, init });
        signals.push(init.signal ?? undefined);
        return new Promise<Response>((_, reject) => {
          init.signal?.addEventListener("abort", () => reject(init.signal?.reason), { once: true });
        });
      }),
    );
    return signals;
  }

  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => vi.useRealTimers());

  it.each<[string, { abortAt?: number; timeoutMs?: number; method?: string }, string]>([
    ["the caller aborts", { abortAt: 100 }, "AbortError"],
    ["the deadline passes", { timeoutMs: 100 }, "TimeoutError"],
    ["the caller aborts before the deadline", { abortAt: 50, timeoutMs: 100 }, "AbortError"],
    ["the deadline passes before the caller aborts", { abortAt: 200, timeoutMs: 100 }, "TimeoutError"],
    // A write without the cookie first renews its CSRF token: the deadline holds that wait too.
    ["the deadline passes during the CSRF renewal", { timeoutMs: 100, method: "POST" }, "TimeoutError"],
  ])("%s: the request ends with %s and its fetch is cancelled", async (_case, { abortAt, timeoutMs, method }, name) => {
    const signals = heldFetch();
    const abort = new AbortController();
    if (abortAt !== undefined) setTimeout(() => abort.abort(), abortAt);
    const outcome = client
      .apiRequest("/tasks", { method, signal: abortAt === undefined ? undefined : abort.signal, timeoutMs })
      .catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(99);
    expect(signals).toHaveLength(1);
    expect(signals[0]?.aborted ?? false).toBe(abortAt === 50);
    await vi.advanceTimersByTimeAsync(101);
    const error = (await outcome) as DOMException;
    expect(error.name).toBe(name);
    expect(client.isAbortError(error)).toBe(name === "AbortError");
    if (method === undefined) expect(signals[0]?.aborted).toBe(true);
  });

  // A caller that passes neither a signal nor a deadline (a page's own load, an upload) still gets one.
  it.each<[string, () => Promise<unknown>]>([
    ["a read", () => client.get("/inbox")],
    ["a write", () => client.send("POST", "/inbox", { content: "x" })],
    ["an upload", () => client.uploadRequest("/uploads/ingest", new FormData())],
  ])("%s its caller bounds by nothing ends at the standard deadline", async (_, call) => {
    document.cookie = "quorve_csrf=tok; path=/";
    const { REQUEST_TIMEOUT_MS } = await import("@/lib/requests/requests");
    const signals = heldFetch();
    const outcome = call().catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    expect(signals).toHaveLength(1);
    expect(signals[0]?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(((await outcome) as DOMException).name).toBe("TimeoutError");
    expect(signals[0]?.aborted).toBe(true);
  });

  it("a signal aborted before the call sends nothing", async () => {
    heldFetch();
    const abort = new AbortController();
    abort.abort();
    await expect(client.get("/tasks", { signal: abort.signal })).rejects.toMatchObject({ name: "AbortError" });
    expect(calls).toHaveLength(0);
  });

  it("a reply within the deadline is the answer, and the deadline leaves nothing behind", async () => {
    document.cookie = "quorve_csrf=tok; path=/";
    answers.push(json(200, { ok: 1 }));
    await expect(client.send("PATCH", "/tasks/1", { title: "x" }, { timeoutMs: 100, signal: new AbortController().signal })).resolves.toEqual({ ok: 1 });
    expect(calls.at(-1)?.init.body).toBe(JSON.stringify({ title: "x" }));
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a service failure within the deadline stays the service's failure", async () => {
    answers.push(json(422, { detail: "title_required" }));
    await expect(client.get("/tasks", { timeoutMs: 100 })).rejects.toMatchObject({ name: "ApiError", status: 422, message: "title_required" });
  });
});
