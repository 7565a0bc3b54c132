// MCP servers from the agent home's mcp.json: the list, the catalog of their tools (discovered over
// stdio and cached), tool calls, and installing servers found in the registry fixtures.
import fs from "node:fs";
import { Worker } from "node:worker_threads";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { isPlainObject, readJsonFile, writeJsonFileAtomic } from "../lib/files.mjs";
import { beginRun, finishRun, nowIso } from "../lib/history.mjs";
import { withMcpServer } from "../lib/mcp-client.mjs";
import { SerializedResult } from "../lib/server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const ECHO_SERVER = path.join(here, "..", "mcp", "echo-server.mjs");
const DISCOVERY_TIMEOUT_MS = 15000;
const DEFAULT_CALL_TIMEOUT_MS = 60000;

function fixturesDir() {
  return process.env.LARKSPAN_AGENTD_FIXTURES || path.join(here, "..", "fixtures");
}

function readMcp(paths) {
  const file = readJsonFile(paths.mcp, {});
  const config = isPlainObject(file) ? file : {};
  const servers = isPlainObject(config.mcpServers) ? config.mcpServers : {};
  return { config, servers };
}

function serverSummary(name, server) {
  const entry = isPlainObject(server) ? server : {};
  return {
    name,
    label: typeof entry.label === "string" ? entry.label : name,
    description: typeof entry.url === "string" ? `HTTP ${entry.url}` : typeof entry.command === "string" ? `stdio ${entry.command}` : null,
    enabled: typeof entry.enabled === "boolean" ? entry.enabled : true,
    source: typeof entry.source === "string" ? entry.source : "managed",
    slug: typeof entry.qualifiedName === "string" ? entry.qualifiedName : null,
    owner: null,
    version: null,
    moderation: null,
    installed_at: typeof entry.installed_at === "string" ? entry.installed_at : null,
    runner: null,
    runtime: null,
  };
}

function catalogEntry(name, server, discovery) {
  const entry = isPlainObject(server) ? server : {};
  const base = serverSummary(name, server);
  return {
    name,
    label: base.label,
    description: base.description,
    enabled: base.enabled,
    source: base.source,
    transport: typeof entry.url === "string" ? "http" : "stdio",
    command: typeof entry.command === "string" ? entry.command : null,
    args: Array.isArray(entry.args) ? entry.args.filter((a) => typeof a === "string") : [],
    cwd: typeof entry.cwd === "string" ? entry.cwd : null,
    url: typeof entry.url === "string" ? entry.url : null,
    discovery_state: discovery.state,
    cached: discovery.cached === true,
    discovered: discovery.state === "ready",
    discovered_at: discovery.at ?? null,
    protocol_version: discovery.protocolVersion ?? null,
    server_info: discovery.serverInfo ?? null,
    tools: discovery.tools ?? [],
    tool_count: (discovery.tools ?? []).length,
    error: discovery.error ?? null,
  };
}

function stdioServer(name, server) {
  if (!isPlainObject(server) || typeof server.command !== "string") {
    throw new Error(`mcp_transport_unsupported:${name}`);
  }
  const env = isPlainObject(server.env) ? Object.fromEntries(Object.entries(server.env).map(([k, v]) => [k, String(v)])) : {};
  return { command: server.command, args: Array.isArray(server.args) ? server.args : [], cwd: server.cwd ?? null, env };
}

function discoveryTimeoutMs() {
  const configured = Number(process.env.LARKSPAN_AGENTD_MCP_DISCOVERY_TIMEOUT_MS);
  return Number.isInteger(configured) && configured > 0 ? configured : DISCOVERY_TIMEOUT_MS;
}

const optionalText = (value) => (typeof value === "string" ? value : null);

async function discover(name, server) {
  try {
    const found = await withMcpServer(stdioServer(name, server), discoveryTimeoutMs(), async ({ init, listTools }) => ({
      init,
      tools: await listTools(),
    }));
    const tools = found.tools.map((tool) => ({
      name: tool.name,
      title: optionalText(tool.title),
      description: optionalText(tool.description),
      input_schema: tool.inputSchema ?? null,
      annotations: tool.annotations ?? null,
    }));
    const info = isPlainObject(found.init.serverInfo) ? found.init.serverInfo : {};
    return {
      state: "ready",
      at: nowIso(),
      protocolVersion: found.init.protocolVersion,
      serverInfo: { name: optionalText(info.name), title: optionalText(info.title), version: optionalText(info.version) },
      tools,
    };
  } catch (error) {
    const [code, ...rest] = error.message.split(":");
    return { state: "error", at: nowIso(), error: { code, message: rest.join(":") || error.message } };
  }
}

// The text a tool gave with its error result, bounded.
// Servers of tool calls under way, by process group, ended with the daemon.
const callServers = new Set();
process.on("exit", () => {
  for (const pid of callServers) {
    try {
      process.kill(-pid, "SIGKILL");
    } catch {}
  }
});

// A tool call on a thread of its own (lib/mcp-call-worker.mjs): { json, response } or a thrown error.
function callOffLoop(job) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("../lib/mcp-call-worker.mjs", import.meta.url), { workerData: job });
    let serverPid = null;
    let outcome = null;
    worker.on("message", (message) => {
      if (Number.isInteger(message.serverPid)) callServers.add((serverPid = message.serverPid));
      else outcome = message;
    });
    worker.on("error", (error) => (outcome ??= { ok: false, message: error.message }));
    // The worker ends once the server is shut down; the caller is answered as soon as the outcome is in.
    worker.on("exit", () => callServers.delete(serverPid));
    const settle = () => {
      if (outcome === null) return;
      if (outcome.ok) resolve({ json: outcome.json, response: outcome.response });
      else reject(new Error(outcome.message));
    };
    worker.on("message", settle);
    worker.on("error", settle);
    worker.on("exit", () => {
      if (outcome === null) outcome = { ok: false, message: "mcp_call_failed:the call's thread ended without an answer" };
      settle();
    });
  });
}

function registry() {
  const list = readJsonFile(path.join(fixturesDir(), "smithery", "servers.json"), []);
  return Array.isArray(list) ? list : [];
}

function words(text) {
  return String(text ?? "")
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter(Boolean);
}

export const methods = {
  list_mcp_servers: async (_params, context) => {
    const { servers } = readMcp(context.paths);
    return Object.keys(servers)
      .sort()
      .map((name) => serverSummary(name, servers[name]));
  },

  // Servers are discovered side by side, each within its own limit; a discovery already under way for
  // the same definition is shared rather than started twice.
  get_mcp_catalog: async (params, context) => {
    const { servers } = readMcp(context.paths);
    const cache = (context.state.mcpCatalogCache ??= new Map());
    const entries = await Promise.all(
      Object.keys(servers)
        .sort()
        .map(async (name) => {
          const key = JSON.stringify(servers[name]);
          let known = cache.get(name);
          const fresh = !known || known.key !== key || (params.refresh === true && !known.running);
          if (fresh) {
            known = { key, running: true };
            known.discovery = discover(name, servers[name]).finally(() => (known.running = false));
            cache.set(name, known);
          }
          const discovery = await known.discovery;
          return catalogEntry(name, servers[name], fresh || known.running ? discovery : { ...discovery, cached: true });
        }),
    );
    return { generated_at: nowIso(), servers: entries };
  },

  run_mcp_tool: async (params, context) => {
    const serverName = params.serverName;
    const toolName = params.toolName;
    if (typeof serverName !== "string" || typeof toolName !== "string") throw new Error("invalid_params:serverName and toolName must be strings");
    const args = params.arguments ?? {};
    if (!isPlainObject(args)) throw new Error("invalid_params:arguments must be an object");
    const { servers } = readMcp(context.paths);
    if (!Object.hasOwn(servers, serverName)) throw new Error(`mcp_server_not_found:${serverName}`);
    const timeoutMs = Number.isInteger(params.timeoutMs) && params.timeoutMs > 0 ? params.timeoutMs : DEFAULT_CALL_TIMEOUT_MS;
    const history = beginRun(context, {
      runType: "invoke_mcp_tool",
      summary: `${serverName} / ${toolName}`,
      request: { server_name: serverName, tool_name: toolName, arguments: args },
    });
    try {
      const { json, response } = await callOffLoop({ server: stdioServer(serverName, servers[serverName]), timeoutMs, toolName, args });
      finishRun(context, history, { status: "completed", response });
      return new SerializedResult(json);
    } catch (error) {
      finishRun(context, history, { status: "failed", error: error.message });
      throw error;
    }
  },

  search_smithery_mcp_servers: async (params) => {
    const query = words(params.query);
    const limit = Number.isInteger(params.limit) && params.limit > 0 ? params.limit : 10;
    const scored = registry()
      .map((server) => {
        const haystack = words(`${server.qualifiedName} ${server.displayName} ${server.description}`);
        return { server, hits: query.filter((w) => haystack.includes(w)).length };
      })
      .filter(({ hits }) => query.length === 0 || hits > 0)
      .sort((a, b) => b.hits - a.hits || b.server.useCount - a.server.useCount);
    return {
      results: scored.slice(0, limit).map(({ server }) => ({
        qualifiedName: server.qualifiedName,
        name: server.displayName,
        description: server.description,
        useCount: server.useCount,
        connectionUrl: server.connectionUrl,
      })),
    };
  },

  get_smithery_mcp_server_details: async (params) => {
    const server = registry().find((s) => s.qualifiedName === params.qualifiedName);
    if (!server) throw new Error(`smithery_server_not_found:${params.qualifiedName}`);
    const { useCount, ...details } = server;
    return { ...details, connectionUrl: params.connectionUrl ?? server.connectionUrl, toolCount: server.tools.length };
  },

  // Registry servers are served here by the shipped echo server, so an installed one really runs.
  install_smithery_mcp_server: async (params, context) => {
    const server = registry().find((s) => s.qualifiedName === params.qualifiedName);
    if (!server) throw new Error(`smithery_server_not_found:${params.qualifiedName}`);
    const name = params.installName;
    if (typeof name !== "string" || !/^[A-Za-z0-9._-]+$/.test(name) || name.includes("..")) {
      throw new Error(`invalid_mcp_server_name:${name}`);
    }
    const config = params.config ?? {};
    if (!isPlainObject(config)) throw new Error("invalid_params:config must be an object");
    for (const field of server.configFields ?? []) {
      if (field.required && (config[field.key] === undefined || config[field.key] === "")) throw new Error(`mcp_config_missing:${field.key}`);
    }
    const { config: mcp, servers } = readMcp(context.paths);
    if (Object.hasOwn(servers, name) && params.overwrite !== true) throw new Error(`mcp_server_exists:${name}`);
    // Defined, not assigned: a name such as "__proto__" must become a server, not a prototype.
    Object.defineProperty(servers, name, {
      enumerable: true,
      configurable: true,
      writable: true,
      value: {
        command: process.execPath,
        args: [ECHO_SERVER],
        source: "smithery",
        qualifiedName: server.qualifiedName,
        connectionUrl: params.connectionUrl ?? server.connectionUrl,
        config,
        installed_at: nowIso(),
      },
    });
    fs.mkdirSync(context.paths.home, { recursive: true });
    writeJsonFileAtomic(context.paths.mcp, { ...mcp, mcpServers: servers });
    return { name, qualifiedName: server.qualifiedName };
  },
};
