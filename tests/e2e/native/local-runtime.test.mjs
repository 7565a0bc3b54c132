// The local-runtime page in the real window against the real stand-in daemon and service: the daemon is
// started from the page, a command's output is followed, a registry skill is installed and run, the echo
// MCP tool is called, this computer is paired and a waiting action is approved.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { isAlive } from "../../../agentd/test/support.mjs";
import { startService } from "../support/service.mjs";
import { fillControlled, registerOutsideWindow, signInThroughPage, startApp, waitFor } from "./harness.mjs";

const API = "http://127.0.0.1:5066/api/v1";
const REFERENCE = join(import.meta.dirname, "..", "..", "mcp-servers", "node_modules", "@modelcontextprotocol");
const PAGE = "app://localhost/settings/local-runtime/";
const email = `runtime-${Date.now()}@example.test`;
const password = "quiet-morning-7";

// Clicks the first enabled button inside `scope` whose text is `label` (or the element `scope` itself).
const CLICK = `const [scope, label] = arguments;
  const root = document.querySelector(scope);
  if (!root) return false;
  const target = label === null ? root : [...root.querySelectorAll("button")].find((b) => b.textContent.trim() === label);
  if (!target || target.disabled) return false;
  target.click();
  return true;`;

describe("the local-runtime page in the window", () => {
  let service;
  let app;
  let sessionCookie;
  const api = async (path, init = {}) => {
    const res = await fetch(API + path, { ...init, headers: { cookie: sessionCookie, ...(init.headers ?? {}) } });
    return { status: res.status, body: await res.json().catch(() => null) };
  };
  const text = (selector) => app.execute(`return document.querySelector(arguments[0])?.textContent ?? null`, selector);
  const click = (scope, label = null) => waitFor(() => app.execute(CLICK, scope, label), { what: `${scope} ${label ?? ""}` });
  const fill = (selector, value) => fillControlled(app, selector, value);
  const waitText = (selector, pattern, timeout = 30000) =>
    waitFor(async () => pattern.test((await text(selector)) ?? "") && (await text(selector)), { what: `${selector} ~ ${pattern}`, timeout });
  const errors = () => app.execute(`return window.__runtimeErrors ?? null`);

  before(async () => {
    service = await startService({ port: 5066 });
    sessionCookie = await registerOutsideWindow(email, password, "Runtime");
    app = await startApp();
    await signInThroughPage(app, email, password);
  });
  after(async () => {
    // The daemon outlives the program by design; this test ends the one it started.
    if (app) await app.invoke("stop_local_agent_service").catch(() => undefined);
    await app?.stop();
    await service?.stop();
  });

  it("opens signed in on this computer's tab with the daemon stopped", async () => {
    await app.navigate(PAGE);
    await waitFor(() => app.execute(`return document.querySelector('[data-testid="local-agent-section"]') !== null`), { what: "the local agent section" });
    await app.execute(`window.__runtimeErrors = [];
      window.addEventListener("error", (e) => window.__runtimeErrors.push(String(e.message)));
      window.addEventListener("unhandledrejection", (e) => window.__runtimeErrors.push(String(e.reason && e.reason.message || e.reason)));`);
    assert.equal(await app.execute(`return document.querySelector('[data-testid="page-tab-local-runtime"]').getAttribute("aria-selected")`), "true");
    assert.equal(await text('[data-testid="daemon-label"]'), "Daemon stopped");
    assert.match(await text('[data-testid="pair-status"]'), /not paired yet/);
    assert.equal(await app.execute(`return document.body.textContent.includes("Application error")`), false);
    // The recommended skills are searched through the daemon, which is not running yet.
    await waitText('[data-testid="skill-topic-word-docx"]', /agentd_connect_failed/);
  });

  it("starts the daemon and follows a command's output to its end", async () => {
    await click('[data-testid="daemon-start"]');
    await waitText('[data-testid="daemon-label"]', /^Daemon running$/);
    // The load after the start hands the same packs over again, and the failed searches are run anew.
    await waitText('[data-testid="skill-topic-word-docx"]', /Suggested: Word \/ DOCX/);
    assert.doesNotMatch(await text('[data-testid="recommended-skills"]'), /agentd_connect_failed/);
    await click('[data-testid="agent-tab-workbench"]');
    await fill('[data-testid="command-input"]', "sh");
    await fill('[data-testid="command-args"]', '-c "for i in 1 2 3; do echo line-$i; sleep 1.5; done"');
    await click('[data-testid="command-start"]');
    // Polled while it runs: the first line shows while the last one is still seconds away.
    await waitFor(
      async () => {
        const output = (await text('[data-testid="command-output"]')) ?? "";
        return output.includes("line-1") && !output.includes("line-3");
      },
      { what: "the first line alone" },
    );
    await waitText('[data-testid="command-output"]', /line-1\s+line-2\s+line-3/);
    await waitText('[data-testid="command-workbench"]', /Completed/);
    await waitText('[data-testid="live-output-state"]', /^idle$/);
    assert.match(await text('[data-testid="session-process-id"]'), /\S/);
    await waitText('[data-testid="process-list"]', /sh -c/);
  });

  it("says a command that ended left a background process running, shows its late output, and Stop ends it", async () => {
    await fill('[data-testid="command-input"]', "sh");
    await fill('[data-testid="command-args"]', '-c "(sleep 2; echo late-from-background; exec sleep 612) & echo parent-done"');
    await click('[data-testid="command-start"]');
    await waitText('[data-testid="session-group-running"]', /still running/);
    assert.match(await text('[data-testid="command-workbench"]'), /Completed/);
    await waitText('[data-testid="command-output"]', /parent-done\s+late-from-background/);
    const pgid = Number((await text('[data-testid="command-workbench"]')).match(/(\d+) \/ 0/)?.[1]);
    assert.ok(pgid > 1, "the process's pid is shown");
    const members = () =>
      readdirSync("/proc")
        .filter((name) => /^\d+$/.test(name))
        .filter((name) => {
          try {
            // Field 5 of stat, after the parenthesised name: the process group.
            return Number(readFileSync(`/proc/${name}/stat`, "utf8").split(") ").at(-1).split(" ")[2]) === pgid;
          } catch {
            return false;
          }
        });
    assert.ok(members().length > 0, "the background sleep runs in the process's group");
    await waitText('[data-testid="process-list"]', /still running/);
    await click('[data-testid="command-workbench"]', "Stop");
    await waitFor(async () => (await text('[data-testid="session-group-running"]')) === null, { what: "the note gone after the stop" });
    await waitText('[data-testid="live-output-state"]', /^idle$/);
    await waitFor(() => members().length === 0, { what: "the group ended" });
  });

  it("installs a registry skill and runs it with its arguments", async () => {
    await click('[data-testid="agent-tab-capabilities"]');
    await fill('[data-testid="skill-search-input"]', "hello shell");
    await click('[data-testid="recommended-skills"] form', "Search");
    await waitText('[data-testid="recommended-skills"] form', /Hello Shell/);
    await click('[data-testid="recommended-skills"] form [data-testid="skill-candidate"]', "Install");
    await waitText('[data-testid="installed-skills"]', /Hello Shell/);
    await click('[data-testid="agent-tab-workbench"]');
    await waitFor(() => app.execute(`return [...document.querySelectorAll('[data-testid="skill-select"] option')].some((o) => o.value === "hello-shell")`), {
      what: "the runnable skill",
    });
    await fill('[data-testid="skill-select"]', "hello-shell");
    await fill('[data-testid="skill-args"]', 'world "big sky"');
    await click('[data-testid="skill-start"]');
    await waitText('[data-testid="skill-output"]', /hello world\s+hello big sky/);
  });

  it("installs the echo server from the registry and calls its echo tool", async () => {
    await fill('[data-testid="smithery-query"]', "echo");
    await click('[data-testid="smithery-workbench"] form', "搜索 Smithery");
    await waitText('[data-testid="smithery-workbench"]', /@larkspan\/echo/);
    await fill('[data-testid="smithery-install-name"]', "window-echo");
    await click('[data-testid="smithery-install"]');
    await waitText('[data-testid="mcp-workbench"]', /window-echo/);
    // The tool's schema asks for text, so the draft holds it empty.
    await waitFor(async () => (await app.execute(`return document.querySelector('[data-testid="mcp-arguments"]').value`)).includes('"text": ""'), {
      what: "the drafted arguments",
    });
    await fill('[data-testid="mcp-arguments"]', '{"text": "hi from the window"}');
    await click('[data-testid="mcp-invoke"]');
    await waitText('[data-testid="mcp-result"]', /hi from the window/);
  });

  // The MCP workbench: servers added to the daemon's mcp.json, then discovered anew from the page.
  const agentHome = () => join(app.home, "home", ".larkspan");
  const addMcpServers = (servers) => {
    const file = join(agentHome(), "mcp.json");
    const mcp = JSON.parse(readFileSync(file, "utf8"));
    Object.assign(mcp.mcpServers, servers);
    writeFileSync(file, JSON.stringify(mcp));
  };
  // Follows the daemon named in runtime.json until stopped; returns null, or how a daemon was lost. The
  // program may replace a daemon too slow for its health probe (a loaded machine): the successor is
  // named before the old one leaves. A daemon that dies is gone while runtime.json still names it, and
  // stays so for at least a Node start-up, far longer than one sampling interval.
  const watchDaemon = () => {
    const named = () => {
      try {
        return JSON.parse(readFileSync(join(agentHome(), "runtime.json"), "utf8")).pid;
      } catch {
        return null;
      }
    };
    let lost = null;
    const sample = () => {
      const pid = named();
      if (pid !== null && !isAlive(pid)) lost ??= `the daemon ${pid} ended while runtime.json named it`;
    };
    const timer = setInterval(sample, 20);
    return {
      stop() {
        clearInterval(timer);
        sample();
        return lost;
      },
    };
  };
  const serverTexts = () =>
    app.execute(
      `return Object.fromEntries([...document.querySelectorAll('[data-testid="mcp-server"]')].map((b) => [b.querySelector(".font-mono")?.textContent.trim(), b.textContent]))`,
    );
  const rediscover = async (names) => {
    await click('[data-testid="mcp-workbench"]', "Rediscover");
    await waitFor(
      async () => {
        const servers = await serverTexts();
        if (names.every((name) => /ready/.test(servers[name] ?? ""))) return true;
        // A discovery that ran out of its time on a busy machine is asked for again.
        if (names.every((name) => servers[name])) await app.execute(CLICK, '[data-testid="mcp-workbench"]', "Rediscover");
        return false;
      },
      { what: `${names.join(", ")} discovered`, timeout: 120000, interval: 2000 },
    );
  };
  const choose = (testId, name) =>
    waitFor(
      () =>
        app.execute(
          `const [testId, name] = arguments;
           const button = [...document.querySelectorAll('[data-testid="' + testId + '"]')].find((b) => b.querySelector(".font-mono")?.textContent.trim() === name);
           if (!button) return false;
           button.click();
           return button.className.includes("border-brand");`,
          testId,
          name,
        ),
      { what: `${testId} ${name}` },
    );
  const call = async (server, tool, args) => {
    await choose("mcp-server", server);
    await choose("mcp-tool", tool);
    // A newly chosen tool gets its drafted arguments first; typing before that would be replaced.
    const key = `"${Object.keys(args)[0]}"`;
    await waitFor(async () => (await app.execute(`return document.querySelector('[data-testid="mcp-arguments"]').value`)).includes(key), {
      what: `the drafted arguments of ${tool}`,
    });
    // The catalog reload that the choice started has landed once the call button is offered again.
    await waitFor(() => app.execute(`return document.querySelector('[data-testid="mcp-invoke"]')?.disabled === false`), { what: "the call button" });
    await fill('[data-testid="mcp-arguments"]', JSON.stringify(args));
    await click('[data-testid="mcp-invoke"]');
  };

  it("calls the reference MCP servers' tools, shows an error result as a failure and a large result cut", async () => {
    const allowed = join(app.home, "allowed");
    mkdirSync(allowed, { recursive: true });
    writeFileSync(join(allowed, "big.txt"), "many words ".repeat(5000));
    writeFileSync(join(app.home, "outside.txt"), "not for the server");
    addMcpServers({
      everything: { command: process.execPath, args: [join(REFERENCE, "server-everything", "dist", "index.js"), "stdio"] },
      filesystem: { command: process.execPath, args: [join(REFERENCE, "server-filesystem", "dist", "index.js"), allowed] },
      memory: {
        command: process.execPath,
        args: [join(REFERENCE, "server-memory", "dist", "index.js")],
        env: { MEMORY_FILE_PATH: join(app.home, "memory.jsonl") },
      },
    });
    await rediscover(["everything", "filesystem", "memory"]);
    await call("everything", "echo", { message: "hi from the reference server" });
    await waitText('[data-testid="mcp-result"]', /Echo: hi from the reference server/, 60000);
    await call("filesystem", "read_text_file", { path: join(app.home, "outside.txt") });
    await waitText('[data-testid="mcp-result"]', /"ok": false.*mcp_tool_error:.*Access denied/s, 60000);
    await call("filesystem", "read_text_file", { path: join(allowed, "big.txt") });
    await waitText('[data-testid="mcp-result-cut"]', /^Showing the first 20,000 of 110,\d{3} characters\.$/, 60000);
    await waitFor(async () => (await text('[data-testid="mcp-result"]')).length === 20000, { what: "a result of 20000 characters" });
    await call("memory", "create_entities", { entities: [{ name: "Wren", entityType: "person", observations: ["waters the ferns"] }] });
    await waitText('[data-testid="mcp-result"]', /waters the ferns/, 60000);
    await call("memory", "search_nodes", { query: "Wren" });
    await waitText('[data-testid="mcp-result"]', /"name\\?": ?\\?"Wren.*waters the ferns/s, 60000);
  });

  const faultServer = join(import.meta.dirname, "..", "..", "..", "agentd", "test", "servers", "fault-server.mjs");
  const fault = (mode, env = {}) => ({ command: process.execPath, args: [faultServer, mode], env });

  it("lists a paged tool list whole, and calls servers that ping mid-call or print null without losing the daemon", async () => {
    addMcpServers({ paged: fault("paged-tools"), pings: fault("pings-mid-call"), "null-line": fault("null-line") });
    const watch = watchDaemon();
    await rediscover(["paged", "pings", "null-line"]);
    assert.match((await serverTexts()).paged, /6 tools/);
    await choose("mcp-server", "paged");
    const tools = () => app.execute(`return [...document.querySelectorAll('[data-testid="mcp-tool"] .font-mono')].map((el) => el.textContent.trim())`);
    await waitFor(async () => (await tools()).length === 6, { what: "the six tools of the paged server" });
    assert.deepEqual(await tools(), ["tool-1", "tool-2", "tool-3", "tool-4", "tool-5", "tool-6"]);

    // The server's ping carries the id of the call: the call must still end with the tool's own result.
    await call("pings", "hello", { who: "wren" });
    await waitText('[data-testid="mcp-result"]', /pong \{\}; refused -32601/, 60000);
    await call("null-line", "hello", { who: "wren" });
    await waitText('[data-testid="mcp-result"]', /hello wren/, 60000);
    assert.equal(watch.stop(), null);
    assert.equal(await text('[data-testid="daemon-label"]'), "Daemon running");
  });

  it("does not show a call that answers after the user chose another tool as that tool's result", async () => {
    const release = join(app.home, "release-held-call");
    addMcpServers({ held: fault("held-call", { FAULT_RELEASE_FILE: release }) });
    await rediscover(["held"]);
    await call("held", "hello", { who: "late" });
    await waitText('[data-testid="mcp-invoke"]', /Calling…/);
    await choose("mcp-server", "null-line");
    await waitFor(async () => (await app.execute(`return document.querySelector('[data-testid="mcp-arguments"]').value`)).includes('"who"'), {
      what: "the drafted arguments of null-line",
    });
    writeFileSync(release, "");
    // The toast still says whose call finished; the result pane of the chosen tool stays empty.
    await waitFor(() => app.execute(`return document.body.textContent.includes("held / hello")`), { what: "the held call's toast" });
    await waitText('[data-testid="mcp-invoke"]', /^Call tool$/);
    assert.equal(await text('[data-testid="mcp-result"]'), null);
    assert.match(await text('[data-testid="mcp-workbench"]'), /No call yet\./);
    await call("null-line", "hello", { who: "wren" });
    await waitText('[data-testid="mcp-result"]', /hello wren/, 60000);
  });

  it("pairs this computer with the service, and the agent pairs with the session as a bearer token", async () => {
    await click('[data-testid="agent-tab-status"]');
    await fill('[data-testid="device-name-input"]', "Window desk");
    await click('[data-testid="pair-device"]');
    await waitText('[data-testid="pair-status"]', /paired with your account, name: Window desk/);
    const listed = await api("/devices");
    assert.equal(listed.body.items.length, 1);
    const [device] = listed.body.items;
    assert.deepEqual(
      { name: device.name, version: device.device_fingerprint_version, client: device.client_version, by: device.metadata.managed_by },
      { name: "Window desk", version: "v1", client: "0.0.10", by: "vantel-app-native" },
    );
    const config = JSON.parse(readFileSync(join(app.home, "home", ".larkspan", "config.json"), "utf8"));
    assert.equal(config.device.deviceId, device.id);
    assert.equal(config.device.serverUrl, "http://127.0.0.1:5066");

    const sessionId = sessionCookie.split("=")[1];
    const bearer = await app.invoke("pair_local_device", { serverUrl: "http://127.0.0.1:5066", accessToken: sessionId, name: "Agent desk" });
    assert.equal(bearer.ok, true, JSON.stringify(bearer));
    assert.equal(bearer.value.device.deviceId, device.id);
    const refused = await app.invoke("pair_local_device", { serverUrl: "http://127.0.0.1:5066", accessToken: "not-a-session", name: "Agent desk" });
    assert.deepEqual({ ok: refused.ok, rejected: /pair_rejected:401/.test(refused.error) }, { ok: false, rejected: true });
    assert.deepEqual(
      (await api("/devices")).body.items.map((d) => [d.id, d.name]),
      [[device.id, "Agent desk"]],
    );
  });

  it("approves an action waiting on this computer from the devices tab", async () => {
    const submitted = await app.invoke("invoke_local_agent_rpc", {
      method: "submit_remote_action",
      params: { kind: "command", payload: { command: "sh", args: ["-c", "echo approved-run"] } },
      longRunning: false,
    });
    assert.equal(submitted.ok, true, JSON.stringify(submitted));
    await click('[data-testid="page-tab-devices"]');
    await waitText('[data-testid="device-card"]', /This computer/);
    await click('[data-testid="device-card"] [data-testid="device-toggle-runs"]');
    await waitText('[data-testid="local-approval"]', /sh -c echo approved-run/);
    await click('[data-testid="local-approve"]');
    await waitFor(() => app.execute(`return document.querySelector('[data-testid="local-approval"]') === null`), { what: "the approval to leave" });
    await waitText('[data-testid="local-runs"]', /sh -c echo approved-run/);
    const history = await waitFor(
      async () => {
        const reply = await app.invoke("list_local_run_history", { limit: 5 });
        const run = reply.value?.find((item) => item.summary === "sh -c echo approved-run");
        return run?.status === "completed" && run;
      },
      { what: "the approved run to finish" },
    );
    assert.equal(history.source, "remote");
    // Every run the daemon recorded is named by the page's own label for its kind, never a raw kind.
    const labels = Object.values(
      JSON.parse(readFileSync(join(import.meta.dirname, "..", "..", "..", "web", "messages", "en-US.json"), "utf8")).LocalRuntime.deviceManagement.runKind,
    );
    const shown = await waitFor(
      async () => {
        const kinds = await app.execute(`return [...document.querySelectorAll('[data-testid="local-run-kind"]')].map((el) => el.textContent.trim())`);
        return kinds.includes("Run command") && kinds;
      },
      { what: "the approved run among the local runs" },
    );
    assert.deepEqual(
      shown.filter((kind) => !labels.includes(kind) || kind === "Unknown action"),
      [],
    );
    assert.ok(shown.includes("Call MCP tool"), shown.join(", "));
    assert.deepEqual((await app.invoke("list_local_approvals")).value, []);
    assert.deepEqual(await errors(), []);
  });
});
