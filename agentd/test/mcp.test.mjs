// The daemon's MCP client against real servers: the public reference servers (tests/mcp-servers), and
// servers of our own that misbehave. Whatever a server does, the daemon stays up, the call gets the
// outcome that fits, and no process of the server is left behind.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { CLOSE_GRACE_MS, TERM_GRACE_MS } from "../lib/mcp-client.mjs";
import { isAlive, startDaemon, until } from "./support.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const reference = path.join(here, "..", "..", "tests", "mcp-servers", "node_modules", "@modelcontextprotocol");
const faultServer = path.join(here, "servers", "fault-server.mjs");
const stopsReading = path.join(here, "servers", "stops-reading.sh");
const node = process.execPath;

const writeMcp = (home, servers) => fs.writeFileSync(path.join(home, "mcp.json"), JSON.stringify({ mcpServers: servers }));
// Set in the daemon's environment; each reaches a tool server unchanged.
const PASSED_ON = {
  HTTP_PROXY: "http://proxy.test:3128",
  HTTPS_PROXY: "http://proxy.test:3129",
  NO_PROXY: "localhost,127.0.0.1",
  http_proxy: "http://proxy.test:3130",
  https_proxy: "http://proxy.test:3131",
  no_proxy: "localhost",
  LC_TIME: "de_DE.UTF-8",
  LC_MESSAGES: "fr_FR.UTF-8",
  SSL_CERT_FILE: "/etc/ssl/certs/ca-certificates.crt",
  NODE_EXTRA_CA_CERTS: "/etc/ssl/certs/ca-certificates.crt",
};
const BASIC_ENV = ["HOME", "LOGNAME", "PATH", "SHELL", "TERM", "USER", "LANG"];
const textOf = (result) => result.content.map((item) => item.text).join("");

describe("the reference MCP servers", () => {
  let daemon;
  let allowed;
  before(async () => {
    // A secret in the daemon's own environment, which no tool server may see.
    daemon = await startDaemon({ env: { ...PASSED_ON, LARKSPAN_TEST_SECRET: "not for tool servers", DISPLAY: ":99" } });
    allowed = path.join(daemon.home, "allowed");
    fs.mkdirSync(allowed);
    writeMcp(daemon.home, {
      everything: { command: node, args: [path.join(reference, "server-everything", "dist", "index.js"), "stdio"], env: { WREN_MODE: "quiet" } },
      filesystem: { command: node, args: [path.join(reference, "server-filesystem", "dist", "index.js"), allowed] },
      memory: {
        command: node,
        args: [path.join(reference, "server-memory", "dist", "index.js")],
        env: { MEMORY_FILE_PATH: path.join(daemon.home, "memory.jsonl") },
      },
    });
  });
  after(() => daemon.stop());

  it("discovers all three", async () => {
    const catalog = await daemon.ok("get_mcp_catalog", { refresh: false });
    const byName = Object.fromEntries(catalog.servers.map((server) => [server.name, server]));
    for (const [name, tool] of [
      ["everything", "echo"],
      ["filesystem", "read_text_file"],
      ["memory", "create_entities"],
    ]) {
      const server = byName[name];
      assert.equal(server.discovery_state, "ready", `${name}: ${JSON.stringify(server.error)}`);
      assert.equal(server.protocol_version, "2025-06-18");
      assert.ok(
        server.tools.some((t) => t.name === tool && t.input_schema?.type === "object"),
        `${name} lists ${tool}`,
      );
      assert.equal(server.tool_count, server.tools.length);
    }
  });

  it("calls each server's main tools", async () => {
    const run = (serverName, toolName, args) => daemon.ok("run_mcp_tool", { serverName, toolName, arguments: args });
    assert.equal(textOf(await run("everything", "echo", { message: "hi" })), "Echo: hi");
    assert.match(textOf(await run("everything", "get-sum", { a: 2, b: 3 })), /\b5\b/);
    const structured = await run("everything", "get-structured-content", { location: "New York" });
    assert.equal(typeof structured.structuredContent.temperature, "number");

    await run("filesystem", "write_file", { path: path.join(allowed, "note.txt"), content: "written through MCP" });
    assert.equal(fs.readFileSync(path.join(allowed, "note.txt"), "utf8"), "written through MCP");
    assert.equal(textOf(await run("filesystem", "read_text_file", { path: path.join(allowed, "note.txt") })), "written through MCP");

    await run("memory", "create_entities", { entities: [{ name: "Wren", entityType: "person", observations: ["likes mornings"] }] });
    const graph = await run("memory", "read_graph", {});
    assert.match(textOf(graph), /likes mornings/);
  });

  it("gives a server only the user's basic environment, its proxy, locale and certificates, and its entry's own env", async () => {
    const seen = JSON.parse(textOf(await daemon.ok("run_mcp_tool", { serverName: "everything", toolName: "get-env", arguments: {} })));
    const inherited = (name) => BASIC_ENV.includes(name) || Object.hasOwn(PASSED_ON, name) || name.startsWith("LC_");
    const daemonEnv = { ...process.env, ...PASSED_ON };
    const expected = Object.keys(daemonEnv).filter((name) => inherited(name));
    assert.deepEqual(Object.keys(seen).sort(), [...expected, "WREN_MODE"].sort());
    for (const [name, value] of Object.entries(PASSED_ON)) assert.equal(seen[name], value, name);
    assert.equal(seen.WREN_MODE, "quiet");
    assert.equal(seen.PATH, process.env.PATH);
  });

  it("fails a call whose result is an error, with the server's words, and records it so", async () => {
    const outside = path.join(daemon.home, "secret.txt");
    fs.writeFileSync(outside, "not for the server");
    const error = await daemon.fails("run_mcp_tool", { serverName: "filesystem", toolName: "read_text_file", arguments: { path: outside } });
    assert.match(error, /^mcp_tool_error:.*Access denied/s);
    assert.doesNotMatch(error, /not for the server/);
    const [latest] = await daemon.ok("list_run_history", { limit: 1 });
    assert.deepEqual(
      { kind: latest.run_type, status: latest.status, error: latest.error_message, request: latest.request_payload },
      {
        kind: "invoke_mcp_tool",
        status: "failed",
        error,
        request: { server_name: "filesystem", tool_name: "read_text_file", arguments: { path: outside } },
      },
    );
  });
});

// Each fault server's discovery and call outcome; all of them are discovered side by side in one catalog.
const FAULTS = [
  // [server name, fault, discovery: tool names or error code, call: {text} | {error} | {bytes} | none]
  ["null-line", "null-line", ["hello"], { text: "hello wren" }],
  ["junk-lines", "junk-lines", ["hello"], { text: "hello wren" }],
  ["stops-reading", "stops-reading", "mcp_server_input_closed", { error: /^mcp_server_input_closed:EPIPE$/ }],
  ["pings-mid-call", "pings-mid-call", ["hello"], { text: "pong {}; refused -32601" }],
  ["paged-tools", "paged-tools", ["tool-1", "tool-2", "tool-3", "tool-4", "tool-5", "tool-6"], { error: /^mcp_tool_error:Unknown tool: hello$/ }],
  ["ignores-sigterm", "ignores-sigterm", ["hello"], { text: "hello wren" }],
  ["never-answers", "never-answers", "mcp_timeout", { error: /^mcp_timeout:1500 ms$/ }],
  ["never-answers-2", "never-answers", "mcp_timeout", null],
  ["never-answers-3", "never-answers", "mcp_timeout", null],
  ["old-protocol", "old-protocol", "mcp_protocol_unsupported", { error: /^mcp_protocol_unsupported:2023-01-01$/ }],
  ["huge-result", "huge-result", ["hello"], { bytes: 10 * 1024 * 1024 }],
  ["exits-at-once", "exits-at-once", "mcp_server_exited", { error: /^mcp_server_exited:1 no configuration given$/ }],
];
const DISCOVERY_MS = 8000;
const CALL_TIMEOUT_MS = 1500;

describe("MCP servers that misbehave", () => {
  let daemon;
  let pidFile;
  const serverPids = () => fs.readFileSync(pidFile, "utf8").split("\n").filter(Boolean).map(Number);
  const noneLeft = async (what) => {
    await until(() => serverPids().every((pid) => !isAlive(pid)), `${what}: every server process to end`, 8000);
  };

  before(async () => {
    daemon = await startDaemon({ env: { LARKSPAN_AGENTD_MCP_DISCOVERY_TIMEOUT_MS: String(DISCOVERY_MS) } });
    pidFile = path.join(daemon.home, "server-pids");
    fs.writeFileSync(pidFile, "");
    const env = { FAULT_PID_FILE: pidFile };
    writeMcp(
      daemon.home,
      Object.fromEntries(
        FAULTS.map(([name, fault]) => [
          name,
          fault === "stops-reading" ? { command: "sh", args: [stopsReading], env } : { command: node, args: [faultServer, fault], env },
        ]),
      ),
    );
  });
  after(() => daemon.stop());

  it("discovers them side by side, each within its own limit, and ends every one", async () => {
    const started = Date.now();
    const catalog = await daemon.ok("get_mcp_catalog", { refresh: true });
    // Three servers that never answer cost one limit together, not one each.
    assert.ok(Date.now() - started < 2 * DISCOVERY_MS, `catalog took ${Date.now() - started} ms`);
    const outcome = Object.fromEntries(
      catalog.servers.map((server) => [server.name, server.discovery_state === "ready" ? server.tools.map((t) => t.name) : server.error.code]),
    );
    assert.deepEqual(outcome, Object.fromEntries(FAULTS.map(([name, , discovery]) => [name, discovery])));
    await noneLeft("discovery");
    assert.equal((await daemon.ok("get_status", {})).daemon_running, true);
  });

  for (const [name, fault, , expected] of FAULTS.filter((row) => row[3] !== null)) {
    it(`${name}: the call ends as it should and leaves no process`, async () => {
      const timeoutMs = fault === "never-answers" ? CALL_TIMEOUT_MS : 60000;
      const params = { serverName: name, toolName: "hello", arguments: { who: "wren" }, timeoutMs };
      const reply = await daemon.rpc("run_mcp_tool", params);
      const got = reply.ok ? textOf(reply.result) : reply.error;
      if (expected.error) assert.match(got, expected.error);
      else if (expected.bytes) assert.equal(got.length, expected.bytes);
      else assert.equal(got, expected.text);
      await noneLeft(name);
      assert.equal((await daemon.ok("get_status", {})).daemon_running, true);
    });
  }

  it("shuts a server down in order: input closed, SIGTERM after a wait, SIGKILL after another", async () => {
    const eventsFile = `${pidFile}.events`;
    fs.rmSync(eventsFile, { force: true });
    await daemon.ok("run_mcp_tool", { serverName: "ignores-sigterm", toolName: "hello", arguments: {} });
    const [pid] = (await until(() => fs.existsSync(eventsFile) && fs.readFileSync(eventsFile, "utf8"), "the first shutdown event")).split(" ").map(Number);
    await until(() => !isAlive(pid), "the server to be killed", 8000);
    const died = Date.now();
    const events = fs
      .readFileSync(eventsFile, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((line) => line.split(" "))
      .filter(([of]) => Number(of) === pid);
    assert.deepEqual(
      events.map(([, event]) => event),
      ["input-closed", "sigterm"],
    );
    const [closedAt, termAt] = events.map(([, , at]) => Number(at));
    assert.ok(termAt - closedAt >= CLOSE_GRACE_MS - 50, `SIGTERM ${termAt - closedAt} ms after the input closed`);
    assert.ok(died - termAt >= TERM_GRACE_MS - 50, `killed ${died - termAt} ms after SIGTERM`);
    await noneLeft("ignores-sigterm");
  });

  it("keeps an excerpt and the size of a large result in the run history", async () => {
    const [latest] = (await daemon.ok("list_run_history", { limit: 20 })).filter((run) => run.summary === "huge-result / hello");
    assert.equal(latest.status, "completed");
    const payload = latest.response_payload;
    assert.equal(payload.truncated, true);
    assert.ok(payload.bytes > 10 * 1024 * 1024);
    assert.ok(payload.excerpt.length <= 8192 && payload.excerpt.startsWith('{"content":[{"type":"text","text":"xxx'));
    assert.ok(fs.statSync(path.join(daemon.home, "run-history.json")).size < 256 * 1024);
  });
});
