import { afterEach, describe, expect, it } from "vitest";
import { ApiError } from "@/lib/api/client";
import { errorText } from "@/lib/errors/error-text";
import { setErrorCatalog } from "@/lib/errors/known-errors";
import enUS from "@/messages/en-US.json";
import esES from "@/messages/es-ES.json";
import frFR from "@/messages/fr-FR.json";
import zhCN from "@/messages/zh-CN.json";

// Values as the two engines hand them to a catch: WebKit's `stack` lists frames only, Chromium's repeats
// "Name: message" first. Either way the user is shown the message.
function thrown<T extends Error>(error: T, stack: string): T {
  Object.defineProperty(error, "stack", { value: stack, configurable: true });
  return error;
}

function domException(message: string, name: string, stack?: string): unknown {
  const error = new DOMException(message, name);
  if (stack !== undefined) Object.defineProperty(error, "stack", { value: stack, configurable: true });
  return error;
}

describe("errorText", () => {
  it.each<[string, unknown, string]>([
    [
      "WebKit: an Error whose stack is frames only",
      thrown(new Error("daemon_unreachable"), "global code@\ninvokeLocalAgentRpc@app://localhost/_next/static/chunks/1.js:1:20"),
      "daemon_unreachable",
    ],
    [
      "WebKit: a service refusal",
      thrown(new ApiError("csrf_failed", 403), "ApiError@\napiRequest@app://localhost/_next/static/chunks/2.js:3:4"),
      "csrf_failed",
    ],
    [
      "Chromium: an Error whose stack starts with the message",
      thrown(new Error("daemon_unreachable"), "Error: daemon_unreachable\n    at invokeLocalAgentRpc (http://127.0.0.1:5065/_next/static/chunks/1.js:1:20)"),
      "daemon_unreachable",
    ],
    [
      "Chromium: a service refusal",
      thrown(new ApiError("not_found", 404), "ApiError: not_found\n    at apiRequest (http://127.0.0.1:5065/x.js:3:4)"),
      "not_found",
    ],
    ["WebKit: a failed fetch", thrown(new TypeError("Load failed"), "fetch@[native code]"), "Load failed"],
    ["Chromium: a failed fetch", thrown(new TypeError("Failed to fetch"), "TypeError: Failed to fetch\n    at apiRequest (x.js:1:1)"), "Failed to fetch"],
    [
      "WebKit: a refused camera",
      domException(
        "The request is not allowed by the user agent or the platform in the current context, possibly because the user has denied permission.",
        "NotAllowedError",
        "",
      ),
      "The request is not allowed by the user agent or the platform in the current context, possibly because the user has denied permission.",
    ],
    ["Chromium: a refused camera", domException("Permission denied", "NotAllowedError"), "Permission denied"],
    ["the bridge's rejection as a text", "daemon_unreachable", "daemon_unreachable"],
    ["a plugin's rejection object", { code: "forbidden", message: "not allowed for this window" }, "not allowed for this window"],
    ["an object without a message", { code: "forbidden" }, '{\n  "code": "forbidden"\n}'],
    ["an Error without a message", thrown(new Error(""), "global code@"), "Error"],
    ["an abort without a message", domException("", "AbortError", ""), "AbortError"],
    ["a blank text", "  ", ""],
    ["nothing", undefined, ""],
    ["null", null, ""],
    ["a number", 42, "42"],
  ])("%s", (_, value, expected) => {
    expect(errorText(value)).toBe(expected);
  });

  it("gives the caller's fallback when the value carries no message, never over a message", () => {
    for (const value of [new Error(""), { code: "x" }, undefined, null, "", 7]) expect(errorText(value, "Could not save")).toBe("Could not save");
    expect(errorText(new Error("conflict"), "Could not save")).toBe("conflict");
    expect(errorText("daemon_unreachable", "Could not save")).toBe("daemon_unreachable");
  });

  it("keeps a value whose JSON cannot be made readable", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(errorText(cyclic)).toBe("[object Object]");
  });
});

// A failure the interface knows by its code speaks the catalog on screen, in each of the four
// languages; a code it does not know keeps the service's own words.
describe("errorText with the interface's catalog", () => {
  const network = thrown(new TypeError("Failed to fetch"), "TypeError: Failed to fetch");
  const timeout = new DOMException("The request took too long.", "TimeoutError");
  const cases: Array<[string, unknown, keyof typeof enUS.Errors | null, string]> = [
    ["a 404 of an inbox item", new ApiError("inbox_item_not_found", 404, { detail: "inbox_item_not_found" }), "gone", ""],
    ["a plain 404", new ApiError("not_found", 404, { detail: "not_found" }), "gone", ""],
    ["a refused body", new ApiError("validation_failed", 422, { detail: "validation_failed", field: "title" }), "invalid", ""],
    ["a busy service", new ApiError("service_busy", 503, { detail: "service_busy" }), "busy", ""],
    ["a fetch that never reached the service", network, "network", ""],
    ["a request past its deadline", timeout, "timeout", ""],
    ["a conflict object with its code", { code: "tasks_changed", message: "Your tasks changed elsewhere since this text was loaded." }, "tasksChanged", ""],
    ["a code the interface does not know", new ApiError("focus_session_closed", 409, { detail: "focus_session_closed" }), null, "focus_session_closed"],
    ["a service text that is no code", new ApiError("Quota reached for today", 429, { detail: "Quota reached for today" }), null, "Quota reached for today"],
    ["an unknown conflict", { code: "other_thing", message: "Something else moved." }, null, "Something else moved."],
  ];
  const catalogs = { "en-US": enUS, "fr-FR": frFR, "es-ES": esES, "zh-CN": zhCN };
  afterEach(() => setErrorCatalog(null)());

  it.each(
    Object.entries(catalogs).flatMap(([locale, messages]) =>
      cases.map(([name, error, key, own]) => [`${locale}: ${name}`, messages, error, key, own] as const),
    ),
  )("%s", (_name, messages, error, key, own) => {
    setErrorCatalog(messages.Errors);
    expect(errorText(error, "fallback")).toBe(key === null ? own : messages.Errors[key]);
  });

  it("needs a catalog: without one a known code is shown as it came", () => {
    expect(errorText(new ApiError("not_found", 404, { detail: "not_found" }))).toBe("not_found");
  });
});
