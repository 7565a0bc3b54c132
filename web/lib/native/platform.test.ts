// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type W = Record<string, unknown>;
let invoked: Array<[string, unknown]>;

function installShell(platform: string | Error) {
  invoked = [];
  const invoke = async (cmd: string, args: unknown) => {
    invoked.push([cmd, args]);
    if (cmd === "plugin:os|platform") {
      if (platform instanceof Error) throw platform;
      return platform;
    }
    return null;
  };
  (window as unknown as W).__LARKSPAN_INTERNALS__ = { invoke };
  (window as unknown as W).__LARKSPAN__ = { core: { invoke }, os: { type: () => "linux" } };
}

beforeEach(() => {
  vi.resetModules();
  invoked = [];
});

afterEach(() => {
  delete (window as unknown as W).__LARKSPAN_INTERNALS__;
  delete (window as unknown as W).__LARKSPAN__;
  document.documentElement.removeAttribute("data-platform");
});

async function modules() {
  return {
    platform: await import("@/lib/native/platform"),
    auth: await import("@/lib/native/auth"),
    header: await import("@/lib/native/client-platform"),
  };
}

describe("platform detection", () => {
  it.each([
    ["linux", "linux", null, "desktop"],
    ["windows", "windows", null, "desktop"],
    ["android", null, "android", "android"],
    ["ios", null, "ios", "ios"],
  ])("inside the shell on %s", async (os, desktop, mobile, header) => {
    installShell(os);
    const { platform, auth, header: h } = await modules();
    expect(await platform.isNativeShellAvailable()).toBe(true);
    expect(await platform.getNativeShellDesktopPlatform()).toBe(desktop);
    expect(await platform.getNativeShellMobilePlatform()).toBe(mobile);
    expect(await auth.getNativeAuthPlatform()).toBe(mobile);
    expect(await h.getClientPlatformHeader()).toBe(header);
    invoked = [];
    await auth.clearNativeGoogleCredentialState();
    expect(invoked.some(([cmd]) => cmd === "mobile_auth_clear_google_credential_state")).toBe(mobile !== null);
  });

  it("falls back to the root's data-platform when the os plugin fails", async () => {
    installShell(new Error("no os plugin"));
    document.documentElement.setAttribute("data-platform", "linux");
    const { platform, header } = await modules();
    expect(await platform.getNativeShellDesktopPlatform()).toBe("linux");
    expect(await header.getClientPlatformHeader()).toBeNull();
  });

  it("in a plain browser answers false and null without asking anything", async () => {
    document.documentElement.setAttribute("data-platform", "windows");
    const { platform, header } = await modules();
    expect(await platform.isNativeShellAvailable()).toBe(false);
    expect(await platform.getNativeShellDesktopPlatform()).toBeNull();
    expect(await platform.getNativeShellMobilePlatform()).toBeNull();
    expect(await header.getClientPlatformHeader()).toBeNull();
    const diagnostics = await platform.getNativeShellDiagnostics();
    expect(diagnostics).toMatchObject({
      helperAvailable: false,
      importIsNativeShell: false,
      hasWindow: true,
      shellGlobalKeys: [],
      shellOsType: null,
      dataPlatformAttr: "windows",
    });
  });

  it("passes sign-in commands their payload and their rejection unchanged", async () => {
    installShell("linux");
    (window as unknown as W).__LARKSPAN_INTERNALS__ = {
      invoke: async (cmd: string, args: unknown) => {
        invoked.push([cmd, args]);
        throw "unsupported_platform";
      },
    };
    const { auth, platform } = await modules();
    await expect(auth.signInWithNativeGoogle("client", "n1")).rejects.toBe("unsupported_platform");
    expect(invoked).toEqual([["mobile_auth_sign_in_with_google", { payload: { serverClientId: "client", nonce: "n1" } }]]);
    const diagnostics = await platform.getNativeShellDiagnostics();
    expect(diagnostics).toMatchObject({
      helperAvailable: true,
      importIsNativeShell: true,
      shellGlobalKeys: ["core", "os"],
      shellCoreKeys: ["invoke"],
      shellInternalKeys: ["invoke"],
      shellOsType: "linux",
    });
  });
});
