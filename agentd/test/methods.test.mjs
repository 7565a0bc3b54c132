// The daemon's working methods against a real daemon process in a temporary agent home.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { call, removeTree, until } from "./support.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const script = path.join(here, "..", "larkspan-agentd.mjs");
const echoServer = path.join(here, "..", "mcp", "echo-server.mjs");

let home;
let child;
let rpc;
const ok = async (method, params) => {
  const reply = await rpc(method, params);
  assert.equal(reply.ok, true, `${method}: ${reply.error}`);
  return reply.result;
};
const fails = async (method, params) => {
  const reply = await rpc(method, params);
  assert.equal(reply.ok, false, `${method} should fail`);
  return reply.error;
};

before(async () => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-agentd-methods-"));
  child = spawn(process.execPath, [script], { env: { ...process.env, LARKSPAN_HOME: home }, stdio: "ignore" });
  const runtime = await until(() => {
    try {
      return JSON.parse(fs.readFileSync(path.join(home, "runtime.json"), "utf8"));
    } catch {
      return undefined;
    }
  }, "runtime.json");
  rpc = (method, params) => call(runtime.port, runtime.token, method, params);
});

after(async () => {
  child.kill("SIGTERM");
  await new Promise((resolve) => child.once("exit", resolve));
  removeTree(home);
});

describe("processes", () => {
  it("runs a process, polls its output by cursor, waits for it and reads its logs", async () => {
    const started = await ok("start_process", {
      command: "sh",
      args: ["-c", "printf 'one\\n'; printf 'err\\n' >&2; printf 'two\\n'"],
      cwd: null,
      env: {},
      shell: null,
      timeoutMs: null,
      noOutputTimeoutMs: null,
      detached: false,
    });
    assert.equal(started.run_kind, "command");
    assert.ok(started.pid > 0);
    const done = await ok("wait_process", { processId: started.id, timeoutMs: null });
    assert.equal(done.ok, true);
    assert.equal(done.status, "completed");
    assert.equal(done.exit_code, 0);
    assert.equal(done.stdout, "one\ntwo\n");
    assert.equal(done.stderr, "err\n");

    const first = await ok("poll_process_output", { processId: started.id, cursor: 0, maxBytes: 4 });
    assert.equal(first.content, "one\n");
    assert.equal(first.has_more, true);
    const rest = await ok("poll_process_output", { processId: started.id, cursor: first.next_offset, maxBytes: null });
    assert.equal(first.content + rest.content, done.combined_output);
    assert.deepEqual(done.combined_output.split("\n").sort(), ["", "err", "one", "two"]);
    assert.equal(rest.has_more, false);
    const log = await ok("read_process_log", { processId: started.id, stream: "stderr", offset: null, maxBytes: null });
    assert.equal(log.content, "err\n");
    assert.match(await fails("read_process_log", { processId: started.id, stream: "nope" }), /^invalid_stream:/);
  });

  it("never splits a character between two polls", async () => {
    const started = await ok("start_process", { command: "printf", args: ["aé"] });
    await ok("wait_process", { processId: started.id });
    const first = await ok("poll_process_output", { processId: started.id, cursor: 0, maxBytes: 2 });
    assert.equal(first.content, "a");
    const second = await ok("poll_process_output", { processId: started.id, cursor: first.next_offset, maxBytes: 2 });
    assert.equal(second.content, "é");
  });

  it("stops a process with a signal, passes arguments without a shell and reports bad programs", async () => {
    const sleeper = await ok("start_process", { command: "sleep", args: ["30"] });
    assert.equal(sleeper.status, "running");
    assert.match(await fails("stop_process", { processId: sleeper.id, signal: "SIGNOPE" }), /^invalid_signal:/);
    const stopping = await ok("stop_process", { processId: sleeper.id, signal: "SIGTERM" });
    assert.equal(stopping.status, "terminating");
    const ended = await ok("wait_process", { processId: sleeper.id });
    assert.equal(ended.status, "terminated");
    assert.equal(ended.signal, "SIGTERM");

    const literal = await ok("run_local_command", { command: "echo", args: ["$HOME; rm -rf x"] });
    assert.equal(literal.stdout, "$HOME; rm -rf x\n");
    const missing = await ok("start_process", { command: "definitely-not-a-program-here" });
    assert.equal(missing.status, "failed");
    assert.match(missing.error_message, /ENOENT/);
    assert.match(await fails("get_process", { processId: "nope" }), /^process_not_found:nope$/);
    const listed = await ok("list_processes", {});
    assert.ok(listed.some((p) => p.id === sleeper.id));
  });

  it("ends a run that exceeds its time-out", async () => {
    const result = await ok("run_local_command", { command: "sleep", args: ["30"], timeoutMs: 100 });
    assert.equal(result.status, "timed_out");
    assert.equal(result.timed_out, true);
    assert.equal(result.ok, false);
  });
});

describe("files and watches", () => {
  it("writes, refuses to overwrite when asked not to, and reads back", async () => {
    const file = path.join(home, "notes", "a.txt");
    const written = await ok("write_file", { path: file, content: "héllo", overwrite: true });
    assert.equal(written.created, true);
    assert.match(await fails("write_file", { path: file, content: "x", overwrite: false }), /^file_exists:/);
    const read = await ok("read_file", { path: file, encoding: "utf8", maxBytes: null });
    assert.equal(read.content, "héllo");
    const head = await ok("read_file", { path: file, encoding: "utf8", maxBytes: 1 });
    assert.equal(head.truncated, true);
    assert.match(await fails("read_file", { path: path.join(home, "missing") }), /^file_read_failed:/);
  });

  it("lets exactly one of two concurrent writes create a new file, and never replaces one made meanwhile", async () => {
    const dir = fs.mkdtempSync(path.join(home, "race-"));
    for (let round = 0; round < 20; round += 1) {
      const file = path.join(dir, `new-${round}.txt`);
      const replies = await Promise.all(["first", "second"].map((content) => rpc("write_file", { path: file, content, overwrite: false })));
      const won = replies.filter((reply) => reply.ok);
      assert.equal(won.length, 1, `round ${round}: ${JSON.stringify(replies)}`);
      assert.equal(won[0].result.created, true);
      assert.match(replies.find((reply) => !reply.ok).error, /^file_exists:/);
      assert.ok(["first", "second"].includes(fs.readFileSync(file, "utf8")));
    }
    // Another program creates the name while a long write is under way: its file stays as it made it.
    const file = path.join(dir, "taken.txt");
    const pending = rpc("write_file", { path: file, content: "d".repeat(8 * 1024 * 1024), overwrite: false });
    fs.writeFileSync(file, "theirs", { flag: "wx" });
    const reply = await pending;
    assert.equal(reply.ok, false);
    assert.match(reply.error, /^file_exists:/);
    assert.equal(fs.readFileSync(file, "utf8"), "theirs");
    assert.deepEqual(
      fs.readdirSync(dir).filter((name) => name.endsWith(".tmp")),
      [],
    );
  });

  it("queues the changes under a watched folder until they are polled", async () => {
    const dir = fs.mkdtempSync(path.join(home, "watched-"));
    const watch = await ok("watch_path", { path: dir, recursive: false });
    assert.deepEqual((await ok("list_watches", {})).map((w) => w.id).includes(watch.id), true);
    fs.writeFileSync(path.join(dir, "new.txt"), "x");
    const events = await until(async () => {
      const found = await ok("poll_watch_events", { watchId: watch.id, clear: false });
      return found.length > 0 ? found : undefined;
    }, "a watch event");
    assert.equal(events[0].watch_id, watch.id);
    assert.equal(events[0].filename, "new.txt");
    assert.ok((await ok("poll_watch_events", { watchId: null, clear: true })).length > 0);
    assert.deepEqual(await ok("poll_watch_events", { watchId: watch.id, clear: true }), []);
    await ok("unwatch_path", { watchId: watch.id });
    assert.match(await fails("unwatch_path", { watchId: watch.id }), /^watch_not_found:/);
  });
});

describe("approvals and history", () => {
  it("holds a remote action until it is approved, and records denials", async () => {
    const approval = await ok("submit_remote_action", { kind: "command", payload: { command: "echo", args: ["remote"] } });
    const denied = await ok("submit_remote_action", { kind: "command", payload: { command: "echo", args: ["never"] } });
    const listed = await ok("list_approvals", {});
    assert.deepEqual(
      listed.map((a) => a.id),
      [approval.id, denied.id],
    );
    assert.equal((await ok("get_status", {})).approval_count, 2);

    const approved = await ok("resolve_approval", { approvalId: approval.id, decision: "approve" });
    assert.equal(approved.status, "approved");
    await ok("wait_process", { processId: approved.process_id });
    await ok("resolve_approval", { approvalId: denied.id, decision: "deny" });
    assert.match(await fails("resolve_approval", { approvalId: denied.id, decision: "deny" }), /^approval_not_found:/);
    assert.deepEqual(await ok("list_approvals", {}), []);

    const history = await until(async () => {
      const runs = await ok("list_run_history", { limit: 50 });
      const mine = runs.filter((r) => r.run_id === approval.run_id || r.run_id === denied.run_id);
      return mine.length === 2 && mine.every((r) => r.completed_at) ? mine : undefined;
    }, "the remote runs to finish");
    assert.deepEqual(history.map((r) => r.status).sort(), ["canceled", "completed"]);
    assert.equal((await ok("list_run_history", { limit: 1 })).length, 1);
  });
});

describe("skills", () => {
  it("installs from the registry fixtures, runs, and uninstalls; refuses names that leave the folder", async () => {
    const found = await ok("search_clawhub_skills", { query: "summarize text", limit: 3 });
    assert.equal(found.results[0].slug, "summarize");
    const installed = await ok("install_skill", { sourcePath: "clawhub:summarize", installDeps: false });
    assert.equal(installed.name, "summarize");
    const listed = await ok("list_skills", {});
    assert.equal(listed.find((s) => s.name === "summarize").runtime.kind, "python");
    const file = path.join(home, "text.txt");
    fs.writeFileSync(file, "alpha\nbeta\n");
    const run = await ok("run_skill", { name: "summarize", args: [file] });
    assert.equal(run.stdout, `${file}: alpha / beta\n`);

    for (const bad of ["../x", "a/b", ".."]) {
      assert.match(await fails("install_skill", { sourcePath: `clawhub:${bad}` }), /^invalid_skill_name:/);
      assert.match(await fails("uninstall_skill", { name: bad }), /^invalid_skill_name:/);
    }
    assert.match(await fails("install_skill", { sourcePath: "/tmp/skill" }), /^unsupported_skill_source:/);
    await ok("uninstall_skill", { name: "summarize" });
    assert.equal(fs.existsSync(path.join(home, "skills", "summarize")), false);
    const config = JSON.parse(fs.readFileSync(path.join(home, "config.json"), "utf8"));
    assert.equal(config.skills.entries.summarize, undefined);
  });

  it("prepares a Python skill's environment from the machine's python3", async () => {
    await ok("install_skill", { sourcePath: "clawhub:word-docx", installDeps: false });
    assert.equal((await ok("list_skills", {})).find((s) => s.name === "word-docx").runtime.readiness, "needs_setup");
    assert.match(await fails("run_skill", { name: "word-docx", args: [] }), /^skill_needs_setup:/);
    const managed = await ok("ensure_managed_python", {});
    assert.equal(managed.managed_python.installed, true);
    const env = await ok("setup_python_skill_env", { name: "word-docx" });
    assert.ok(fs.existsSync(env.python));
    assert.equal((await ok("list_skills", {})).find((s) => s.name === "word-docx").runtime.readiness, "ready");
    assert.match(await fails("setup_python_skill_env", { name: "unknown" }), /^skill_not_found:unknown$/);
  });
});

describe("MCP", () => {
  it("discovers the echo server's tools and calls one", async () => {
    fs.writeFileSync(path.join(home, "mcp.json"), JSON.stringify({ mcpServers: { echo: { command: process.execPath, args: [echoServer] } } }));
    const catalog = await ok("get_mcp_catalog", { refresh: false });
    const server = catalog.servers[0];
    assert.equal(server.discovery_state, "ready");
    assert.deepEqual(
      server.tools.map((t) => t.name),
      ["echo", "add"],
    );
    assert.equal((await ok("get_mcp_catalog", { refresh: false })).servers[0].cached, true);
    const result = await ok("run_mcp_tool", { serverName: "echo", toolName: "add", arguments: { a: 2, b: 3 }, timeoutMs: null });
    assert.equal(result.content[0].text, "5");
    assert.match(await fails("run_mcp_tool", { serverName: "echo", toolName: "nope", arguments: {} }), /^mcp_error:/);
    assert.match(await fails("run_mcp_tool", { serverName: "ghost", toolName: "echo" }), /^mcp_server_not_found:/);
  });

  it("installs a registry server that then answers tool calls", async () => {
    const found = await ok("search_smithery_mcp_servers", { query: "github issues pull requests", limit: 8 });
    assert.equal(found.results[0].qualifiedName, "@larkspan/github-issues");
    const details = await ok("get_smithery_mcp_server_details", { qualifiedName: "@larkspan/github-issues" });
    assert.equal(details.requiresConfig, true);
    assert.match(
      await fails("install_smithery_mcp_server", { qualifiedName: "@larkspan/github-issues", installName: "gh", config: {} }),
      /^mcp_config_missing:githubToken$/,
    );
    assert.match(await fails("install_smithery_mcp_server", { qualifiedName: "@larkspan/echo", installName: "../x" }), /^invalid_mcp_server_name:/);
    const installed = await ok("install_smithery_mcp_server", { qualifiedName: "@larkspan/echo", installName: "larkspan-echo", config: {}, overwrite: false });
    assert.deepEqual(installed, { name: "larkspan-echo", qualifiedName: "@larkspan/echo" });
    assert.match(await fails("install_smithery_mcp_server", { qualifiedName: "@larkspan/echo", installName: "larkspan-echo" }), /^mcp_server_exists:/);
    const result = await ok("run_mcp_tool", { serverName: "larkspan-echo", toolName: "echo", arguments: { text: "hi" } });
    assert.equal(result.content[0].text, "hi");
    // A name that is special to JavaScript objects is just a name.
    await ok("install_smithery_mcp_server", { qualifiedName: "@larkspan/echo", installName: "__proto__", config: {} });
    assert.ok((await ok("list_mcp_servers", {})).some((server) => server.name === "__proto__"));
    assert.equal((await ok("run_mcp_tool", { serverName: "__proto__", toolName: "echo", arguments: { text: "proto" } })).content[0].text, "proto");
  });
});

describe("settings", () => {
  it("keeps capability preferences and device credentials in config.json", async () => {
    assert.match(await fails("update_capability_preferences", { profile: "pirate", enabledPacks: null }), /^invalid_capability_profile:/);
    const saved = await ok("update_capability_preferences", { profile: "student", enabledPacks: ["learning_capture"] });
    assert.deepEqual(saved.enabled_capability_packs, ["learning_capture"]);
    let config = JSON.parse(fs.readFileSync(path.join(home, "config.json"), "utf8"));
    assert.deepEqual(config.capabilities, { profile: "student", enabledPacks: ["learning_capture"] });
    assert.equal((await ok("sync_capabilities", {})).synced, false);

    const set = await ok("set_device_credentials", {
      serverUrl: "http://127.0.0.1:5066",
      deviceId: "dev-1",
      deviceToken: "secret",
      name: "Box",
      platform: "linux",
      deviceFamily: null,
      clientVersion: null,
      autoConnect: true,
    });
    assert.equal(set.configured, true);
    assert.equal(JSON.stringify(set).includes("secret"), false);
    assert.equal((await ok("get_status", {})).device.configured, true);
    assert.equal((await ok("sync_capabilities", {})).synced, true);
    await ok("clear_device_credentials", {});
    config = JSON.parse(fs.readFileSync(path.join(home, "config.json"), "utf8"));
    assert.equal(config.device.deviceToken, undefined);
    assert.equal(typeof config.device.fingerprint, "string");
  });
});
