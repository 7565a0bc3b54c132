// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import {
  getLocalMcpCatalog,
  LOCAL_AGENT_SHELL_OUTDATED_ERROR,
  listLocalRunHistory,
  searchClawHubSkills,
  setLocalDeviceCredentials,
  startLocalProcess,
  waitLocalProcess,
} from "@/lib/native/local-agent";

type W = Record<string, unknown>;
let calls: Array<[string, unknown]>;

function installShell(answer: (cmd: string, args: unknown) => unknown) {
  calls = [];
  (window as unknown as W).__LARKSPAN_INTERNALS__ = {
    invoke: async (cmd: string, args: unknown) => {
      calls.push([cmd, args]);
      return answer(cmd, args);
    },
  };
}

afterEach(() => {
  delete (window as unknown as W).__LARKSPAN_INTERNALS__;
});

describe("the local agent client", () => {
  it("refuses every call outside the shell before touching a bridge", async () => {
    await expect(listLocalRunHistory()).rejects.toThrow("native_shell_not_available");
    await expect(getLocalMcpCatalog()).rejects.toThrow("native_shell_not_available");
  });

  it("sends exactly the given arguments, leaving unset ones out", async () => {
    installShell(() => ({ ok: true }));
    await setLocalDeviceCredentials("http://127.0.0.1:5066", "dev-1", "tok");
    await startLocalProcess("ls", { noOutputTimeoutMs: 0 });
    await waitLocalProcess("p-1");
    await listLocalRunHistory();
    expect(calls).toEqual([
      ["set_local_device_credentials", { serverUrl: "http://127.0.0.1:5066", deviceId: "dev-1", deviceToken: "tok" }],
      ["start_local_process", { command: "ls", args: [], env: {}, noOutputTimeoutMs: 0, detached: false }],
      ["wait_local_process", { processId: "p-1" }],
      ["list_local_run_history", { limit: 20 }],
    ]);
  });

  it("sends daemon methods through the passthrough, long-running where the reply may take long", async () => {
    installShell(() => ({ results: [] }));
    await searchClawHubSkills("pdf", { limit: 6 });
    expect(calls).toEqual([
      ["invoke_local_agent_rpc", { method: "search_clawhub_skills", params: { query: "pdf", limit: 6, refresh: false }, longRunning: true }],
    ]);
  });

  it.each([
    ["Command invoke_local_agent_rpc not found", LOCAL_AGENT_SHELL_OUTDATED_ERROR],
    ["command invoke_local_agent_rpc not found", "command invoke_local_agent_rpc not found"],
    ["agentd_connect_failed: refused", "agentd_connect_failed: refused"],
  ])("a passthrough rejected with %j fails with %j", async (rejection, message) => {
    installShell(() => {
      throw rejection;
    });
    await expect(getLocalMcpCatalog()).rejects.toSatisfy((error: unknown) => (error instanceof Error ? error.message : String(error)) === message);
  });
});
