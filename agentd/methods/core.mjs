// The daemon's own methods: its status and its shutdown.
import fs from "node:fs";
import path from "node:path";
import { recommendedSkills, resolveCapabilities } from "../lib/capabilities.mjs";
import { readConfig } from "../lib/config.mjs";
import { isPlainObject, readJsonFile } from "../lib/files.mjs";

const text = (value) => (typeof value === "string" ? value : "");
const optionalText = (value) => (typeof value === "string" ? value : null);

function countSkills(paths) {
  let entries;
  try {
    entries = fs.readdirSync(paths.skills, { withFileTypes: true });
  } catch {
    return 0;
  }
  return entries.filter((entry) => entry.isDirectory() && fs.existsSync(path.join(paths.skills, entry.name, "SKILL.md"))).length;
}

function countMcpServers(paths) {
  const mcp = readJsonFile(paths.mcp, {});
  return isPlainObject(mcp) && isPlainObject(mcp.mcpServers) ? Object.keys(mcp.mcpServers).length : 0;
}

function deviceSummary(config) {
  const device = isPlainObject(config.device) ? config.device : {};
  const filled = (key) => typeof device[key] === "string" && device[key].length > 0;
  return {
    configured: filled("serverUrl") && filled("deviceId") && filled("deviceToken"),
    serverUrl: text(device.serverUrl),
    deviceId: text(device.deviceId),
    fingerprint: text(device.fingerprint),
    fingerprintVersion: text(device.fingerprintVersion),
    name: text(device.name),
    autoConnect: typeof device.autoConnect === "boolean" ? device.autoConnect : true,
  };
}

function managedPython(paths, state) {
  const file = readJsonFile(path.join(paths.python, "runtime.json"));
  const runtime = isPlainObject(file) ? file : {};
  const executable = typeof runtime.executable === "string" && fs.existsSync(runtime.executable) ? runtime.executable : null;
  const installed = executable !== null;
  const current = path.join(paths.python, "current");
  const errorText = (key) => (installed ? null : optionalText(runtime[key]));
  return {
    source: typeof runtime.source === "string" ? runtime.source : "python-build-standalone",
    installed,
    path: fs.existsSync(current) ? current : null,
    executable,
    release_tag: optionalText(runtime.release_tag),
    asset_name: optionalText(runtime.asset_name),
    target_triple: optionalText(runtime.target_triple),
    version_prefix: optionalText(runtime.version_prefix),
    installed_at: installed ? optionalText(runtime.installed_at) : null,
    installing: state.pythonInstalling === true,
    proxy_configured: typeof runtime.proxy_configured === "boolean" ? runtime.proxy_configured : false,
    proxy_url: optionalText(runtime.proxy_url),
    proxy_source: optionalText(runtime.proxy_source),
    last_error: errorText("last_error"),
    last_error_code: errorText("last_error_code"),
    last_error_hint: errorText("last_error_hint"),
    last_error_details: errorText("last_error_details"),
    last_error_at: errorText("last_error_at"),
  };
}

export function buildStatus(context) {
  const { paths, runtime, state } = context;
  const config = readConfig(paths);
  const { profile, packs } = resolveCapabilities(config);
  const device = deviceSummary(config);
  return {
    platform: "linux",
    state_dir: paths.home,
    skills_dir: paths.skills,
    mcp_config_path: paths.mcp,
    skill_count: countSkills(paths),
    mcp_server_count: countMcpServers(paths),
    daemon_port: runtime.port,
    daemon_running: true,
    ws_connected: state.wsConnected === true,
    approval_count: typeof state.approvalCount === "function" ? state.approvalCount() : 0,
    capability_profile: profile,
    enabled_capability_packs: packs,
    recommended_skills: recommendedSkills(packs),
    device_configured: device.configured,
    device,
    managed_python: managedPython(paths, state),
  };
}

export const methods = {
  get_status: async (_params, context) => buildStatus(context),

  shutdown: async (_params, context) => {
    context.afterReply(() => context.shutdown());
    return { stopping: true, pid: process.pid };
  },
};
