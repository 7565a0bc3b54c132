// A stand-in for the desktop shell's bridge, for the pages that need it (the local runtime): a running
// daemon with one skill, one approval and one process. Each command that changes something is told to
// the test (`onWrite`), and its reply can be held until the test lets it go, as a service reply can, or
// refused with a code (`window.__sweepRefuse`).
export async function installBridgeDouble(page, onWrite) {
  await page.exposeFunction("__sweepNativeWrite", (cmd) => onWrite(cmd));
  await page.addInitScript(() => {
    const now = new Date().toISOString();
    const WRITES = /^(start_|stop_|approve_|deny_|install_|uninstall_|setup_|set_local|clear_|sync_|update_|ensure_)|^(run_mcp_tool)$/;
    // The daemon keeps the capability preferences it is told, as the real one does: a status read after
    // them reports them, so a reload has nothing left to reconcile.
    const capabilities = { profile: "standard", packs: [] };
    const process = (id, status) => ({ id, status, command: "sleep", args: ["123"], pid: 4242, started_at: now, kind: "command" });
    const replies = {
      get_local_agent_status: () => ({
        daemon_running: true,
        ws_connected: true,
        daemon_port: 7777,
        skill_count: 1,
        approval_count: 1,
        platform: "linux",
        device_configured: true,
        device: { configured: true, deviceId: "dev-1", name: "Desk", fingerprint: "fp-desk", fingerprintVersion: "v1" },
        managed_python: { installed: true },
        capability_profile: capabilities.profile,
        enabled_capability_packs: [...capabilities.packs],
      }),
      list_local_skills: () => [{ name: "pdf", label: "PDF", description: "PDF files", enabled: true, runtime: { kind: "python", readiness: "needs_setup" } }],
      list_local_approvals: () => [{ id: "a1", summary: "Run ls", kind: "command", created_at: now, payload: { command: "ls" } }],
      list_local_processes: () => [process("p1", "running")],
      list_local_run_history: () => [],
      get_local_process: (args) => process(args?.processId ?? "p1", "running"),
      start_local_process: () => process("p2", "running"),
      start_local_skill_process: () => process("p3", "running"),
      stop_local_process: (args) => process(args?.processId ?? "p1", "stopped"),
      poll_local_process_output: () => ({ chunks: [], next_offset: 0, done: false }),
      read_local_process_log: () => ({ chunks: [], next_offset: 0, done: false }),
      wait_local_process: () => new Promise(() => {}),
      update_local_capability_preferences: (args) => {
        capabilities.profile = args?.profile ?? capabilities.profile;
        capabilities.packs = Array.isArray(args?.enabledPacks) ? args.enabledPacks : capabilities.packs;
        return null;
      },
      "plugin:os|platform": () => "linux",
      "plugin:os|locale": () => "en-US",
      invoke_local_agent_rpc: (args) => {
        const method = args?.method;
        if (method === "get_mcp_catalog") return { servers: [], generated_at: now };
        if (typeof method === "string" && method.startsWith("search_")) return { results: [] };
        return {};
      },
    };
    const held = [];
    window.__sweepHold = null;
    window.__sweepRelease = () => {
      window.__sweepHold = null;
      for (const go of held.splice(0)) go();
    };
    window.__sweepHeldCount = () => held.length;
    // While set, every write is refused with this code (the page's next load clears it).
    window.__sweepRefuse = null;
    const invoke = async (cmd, args) => {
      const name = cmd === "invoke_local_agent_rpc" ? args?.method : cmd;
      const write = WRITES.test(name ?? "");
      if (write) {
        window.__sweepNativeWrite(`NATIVE ${name}`);
        if (window.__sweepHold === name) await new Promise((resolve) => held.push(resolve));
        // A refused write rejects as the shell's bridge does: with the bare code as the error value.
        if (typeof window.__sweepRefuse === "string") throw window.__sweepRefuse;
      }
      const reply = replies[cmd];
      return reply ? reply(args) : null;
    };
    window.__LARKSPAN_INTERNALS__ = { invoke };
    window.__LARKSPAN__ = {
      core: { invoke },
      event: { listen: async () => () => {} },
      os: { type: () => "linux" },
    };
  });
}
