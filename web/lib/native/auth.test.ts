import { describe, expect, it } from "vitest";
import { getNativeBridgeErrorCode } from "@/lib/native/auth";

describe("getNativeBridgeErrorCode", () => {
  it.each<[string, unknown, string]>([
    ["a bare code", "unsupported_platform", "unsupported_platform"],
    ["a bare code in capitals, with blanks around", "  UNSUPPORTED_PLATFORM\n", "unsupported_platform"],
    ["a plugin error object", { code: "UNSUPPORTED_PLATFORM", message: "Calendar mirroring is only available on macOS" }, "unsupported_platform"],
    ["an error whose message starts with a bracketed code", new Error("[Unsupported_Platform] Calendar mirroring is only available"), "unsupported_platform"],
    ["a bracketed code alone", "[agentd_connect_failed:refused]", "agentd_connect_failed:refused"],
    ["a code with a colon and a detail of letters", "agentd_connect_failed:refused", "agentd_connect_failed:refused"],
    ["a code with a colon and prose", "agentd_connect_failed: connection refused", "failed"],
    ["prose", "Something went wrong", "failed"],
    ["an error with prose", new Error("socket closed by peer"), "failed"],
    ["an object whose code is empty", { code: "", message: "x" }, "failed"],
    ["an object whose code is prose, falling to nothing", { code: "not a code" }, "failed"],
    ["a bracket not closed", "[abc prose", "failed"],
    ["a bracket followed by prose without a blank", "[ABC]prose", "abc"],
    ["an empty string", "", "failed"],
    ["null", null, "failed"],
    ["undefined", undefined, "failed"],
    ["a number", 42, "failed"],
    ["an error without message", new Error(""), "failed"],
  ])("%s", (_, error, expected) => {
    expect(getNativeBridgeErrorCode(error)).toBe(expected);
  });
});
