// The one door of the local-runtime page to the native side: a thin wrapper per native command of the
// local agent, or per daemon method sent through the generic passthrough command.
import { isNativeShellAvailable, loadBridge } from "@/lib/native/platform";
import { errorText } from "@/lib/errors/error-text";

export type JsonObject = Record<string, unknown>;

export type LocalAgentDevice = {
  configured: boolean;
  serverUrl: string;
  deviceId: string;
  fingerprint: string;
  fingerprintVersion: string;
  name: string;
  autoConnect: boolean;
};

export type LocalManagedPythonStatus = {
  source: string;
  installed: boolean;
  path?: string | null;
  executable?: string | null;
  release_tag?: string | null;
  asset_name?: string | null;
  target_triple?: string | null;
  version_prefix?: string | null;
  installed_at?: string | null;
  installing: boolean;
  proxy_configured: boolean;
  proxy_url?: string | null;
  proxy_source?: string | null;
  last_error?: string | null;
  last_error_code?: string | null;
  last_error_hint?: string | null;
  last_error_details?: string | null;
  last_error_at?: string | null;
};

export type LocalAgentStatus = {
  platform: string;
  state_dir: string;
  skills_dir: string;
  mcp_config_path: string;
  skill_count: number;
  mcp_server_count: number;
  daemon_port?: number | null;
  daemon_running: boolean;
  ws_connected: boolean;
  approval_count: number;
  capability_profile: string;
  enabled_capability_packs: string[];
  recommended_skills: string[];
  device_configured: boolean;
  device?: LocalAgentDevice | null;
  managed_python?: LocalManagedPythonStatus | null;
};

export type LocalSkillRuntimeSummary = {
  kind?: string | null;
  readiness?: string | null;
  hasRunner?: boolean;
  requiresSetup?: boolean;
  environment?: string | null;
  executable?: string | null;
  script?: string | null;
  requirements?: string | null;
  venvPath?: string | null;
  installedAt?: string | null;
  preparedAt?: string | null;
  lastError?: string | null;
  managedPythonError?: string | null;
};

export type LocalCapabilitySummary = {
  name: string;
  label?: string | null;
  description?: string | null;
  enabled: boolean;
  source?: string;
  slug?: string | null;
  owner?: string | null;
  version?: string | null;
  moderation?: string | null;
  installed_at?: string | null;
  runner?: unknown;
  runtime?: LocalSkillRuntimeSummary | null;
};

export type LocalApproval = {
  id: string;
  run_id: string;
  trace_id?: string | null;
  created_at: string;
  kind: string;
  summary: string;
  payload: unknown;
};

// How a child process ended and what it wrote; a finished command and a managed process report both alike.
type LocalProcessOutcome = {
  exit_code?: number | null;
  signal?: string | null;
  timed_out?: boolean;
  error_message?: string | null;
  stdout?: string;
  stderr?: string;
  combined_output?: string;
  stdout_bytes?: number;
  stderr_bytes?: number;
  combined_bytes?: number;
  stdout_path?: string | null;
  stderr_path?: string | null;
  combined_path?: string | null;
  last_output_at?: string | null;
  output_truncated?: boolean;
  discarded_bytes?: number;
};

export type LocalCommandExecutionResult = LocalProcessOutcome & {
  ok: boolean;
  status: string;
  process_id?: string | null;
  response_payload?: unknown;
};

export type LocalRunHistoryItem = {
  id: string;
  source?: string | null;
  run_type?: string | null;
  status?: string | null;
  summary?: string | null;
  request_payload?: unknown;
  response_payload?: unknown;
  error_message?: string | null;
  stdout?: string | null;
  stderr?: string | null;
  started_at?: string | null;
  completed_at?: string | null;
  [key: string]: unknown;
};

export type LocalManagedProcess = LocalProcessOutcome & {
  id: string;
  run_kind?: string | null;
  summary?: string | null;
  skill_name?: string | null;
  pid?: number | null;
  command?: string | null;
  status?: string | null;
  started_at?: string | null;
  // After the process's own end: what it started in its group still runs (a stop ends it too).
  group_running?: boolean | null;
};

export type LocalProcessOutputSlice = {
  offset: number;
  next_offset?: number;
  has_more?: boolean;
  content?: string;
  total_bytes?: number;
  path?: string | null;
  status?: string | null;
  exit_code?: number | null;
  signal?: string | null;
  timed_out?: boolean;
  error_message?: string | null;
};

export type LocalMcpTool = { name: string; title?: string | null; description?: string | null; input_schema?: unknown };
export type LocalMcpServerCatalog = {
  name: string;
  label?: string | null;
  description?: string | null;
  source?: string | null;
  transport?: string | null;
  command?: string | null;
  url?: string | null;
  discovery_state?: string | null;
  cached?: boolean;
  discovered_at?: string | null;
  protocol_version?: string | null;
  server_info?: { title?: string | null; [key: string]: unknown } | null;
  tools?: LocalMcpTool[];
  tool_count?: number;
  error?: { message?: string | null; [key: string]: unknown } | null;
};
export type LocalMcpCatalog = { generated_at?: string | null; servers?: LocalMcpServerCatalog[] };

export type SmitheryServerSummary = {
  qualifiedName: string;
  name?: string;
  description?: string | null;
  useCount?: number;
  connectionUrl?: string | null;
};
export type SmitheryConfigField = {
  key: string;
  title?: string | null;
  description?: string | null;
  type?: string | null;
  required?: boolean;
  source?: string | null;
  sourceName?: string | null;
  enumValues?: unknown[];
  examples?: unknown[];
  defaultValue?: unknown;
  secret?: boolean;
};
export type SmitheryServerDetails = {
  qualifiedName: string;
  displayName?: string | null;
  description?: string | null;
  connectionUrl?: string | null;
  remoteUrl?: string | null;
  requiresConfig?: boolean;
  toolCount?: number;
  configFields?: SmitheryConfigField[];
  tools?: Array<{ name: string; description?: string | null }>;
};
export type ClawHubSkillCandidate = { slug: string; displayName?: string | null; summary?: string | null; score?: number | null };

export const LOCAL_AGENT_SHELL_OUTDATED_ERROR =
  "local_agent_shell_outdated: current desktop shell does not expose invoke_local_agent_rpc; rebuild or reinstall the native app package before testing this web build";

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
let invokeLoad: Promise<Invoke> | null = null;

function bridgeInvoke(): Promise<Invoke> {
  invokeLoad ??= loadBridge().then((bridge) => bridge.invoke as Invoke);
  invokeLoad.catch(() => {
    invokeLoad = null;
  });
  return invokeLoad;
}

// Unset argument keys stay out of the JSON arguments, so the native side sees them as absent.
function compact(args: JsonObject): JsonObject {
  const out: JsonObject = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

export function isLocalAgentRuntimeAvailable(): Promise<boolean> {
  return isNativeShellAvailable();
}

async function invokeNativeCommand<T>(command: string, args?: JsonObject): Promise<T> {
  if (!(await isNativeShellAvailable())) throw new Error("native_shell_not_available");
  const invoke = await bridgeInvoke();
  return (await (args === undefined ? invoke(command) : invoke(command, compact(args)))) as T;
}

export function failureText(error: unknown): string {
  return errorText(error);
}

async function invokeLocalAgentRpc<T>(method: string, params: JsonObject = {}, options: { longRunning?: boolean } = {}): Promise<T> {
  try {
    return await invokeNativeCommand<T>("invoke_local_agent_rpc", {
      method,
      params: compact(params),
      longRunning: options.longRunning ?? false,
    });
  } catch (error) {
    const text = failureText(error);
    if (text.includes("Command") && text.includes("not found") && text.includes("invoke_local_agent_rpc")) {
      throw new Error(LOCAL_AGENT_SHELL_OUTDATED_ERROR);
    }
    throw error;
  }
}

// Own commands.
export const startLocalAgentService = () => invokeNativeCommand<unknown>("start_local_agent_service");
export const stopLocalAgentService = () => invokeNativeCommand<unknown>("stop_local_agent_service");
export const getLocalAgentStatus = () => invokeNativeCommand<LocalAgentStatus>("get_local_agent_status");
export const listLocalSkills = () => invokeNativeCommand<LocalCapabilitySummary[]>("list_local_skills");
export const listLocalApprovals = () => invokeNativeCommand<LocalApproval[]>("list_local_approvals");
export const approveLocalApproval = (approvalId: string) => invokeNativeCommand<unknown>("approve_local_approval", { approvalId });
export const denyLocalApproval = (approvalId: string) => invokeNativeCommand<unknown>("deny_local_approval", { approvalId });
export const syncLocalCapabilities = () => invokeNativeCommand<unknown>("sync_local_capabilities");
export const installLocalSkillFromClawHub = (slug: string, installDeps = false) =>
  invokeNativeCommand<unknown>("install_local_skill_from_clawhub", { slug, installDeps });
export const uninstallLocalSkill = (name: string) => invokeNativeCommand<unknown>("uninstall_local_skill", { name });
export const setupLocalPythonSkillEnv = (name: string) => invokeNativeCommand<unknown>("setup_local_python_skill_env", { name });
export const ensureLocalManagedPython = () => invokeNativeCommand<{ managed_python?: { installed?: boolean } | null } | null>("ensure_local_managed_python");
export const updateLocalCapabilityPreferences = (prefs: { profile: string; enabledPacks: string[] }) =>
  invokeNativeCommand<unknown>("update_local_capability_preferences", { profile: prefs.profile, enabledPacks: prefs.enabledPacks });

type RunLimits = { timeoutMs?: number; noOutputTimeoutMs?: number };

export const startLocalSkillProcess = (name: string, opts: { args?: string[] } & RunLimits = {}) =>
  invokeNativeCommand<LocalManagedProcess>("start_local_skill_process", {
    name,
    args: opts.args ?? [],
    timeoutMs: opts.timeoutMs,
    noOutputTimeoutMs: opts.noOutputTimeoutMs,
  });
export const listLocalRunHistory = (limit = 20) => invokeNativeCommand<LocalRunHistoryItem[]>("list_local_run_history", { limit });
export const startLocalProcess = (
  command: string,
  opts: { args?: string[]; cwd?: string; env?: Record<string, string>; detached?: boolean } & RunLimits = {},
) =>
  invokeNativeCommand<LocalManagedProcess>("start_local_process", {
    command,
    args: opts.args ?? [],
    cwd: opts.cwd,
    env: opts.env ?? {},
    timeoutMs: opts.timeoutMs,
    noOutputTimeoutMs: opts.noOutputTimeoutMs,
    detached: opts.detached ?? false,
  });
export const listLocalProcesses = () => invokeNativeCommand<LocalManagedProcess[]>("list_local_processes");
export const getLocalProcess = (processId: string) => invokeNativeCommand<LocalManagedProcess>("get_local_process", { processId });
export const waitLocalProcess = (processId: string, opts: { timeoutMs?: number } = {}) =>
  invokeNativeCommand<LocalCommandExecutionResult>("wait_local_process", { processId, timeoutMs: opts.timeoutMs });
export const pollLocalProcessOutput = (processId: string, opts: { cursor?: number; maxBytes?: number } = {}) =>
  invokeNativeCommand<LocalProcessOutputSlice>("poll_local_process_output", { processId, cursor: opts.cursor, maxBytes: opts.maxBytes });
export const readLocalProcessLog = (processId: string, opts: { stream?: string; offset?: number; maxBytes?: number } = {}) =>
  invokeNativeCommand<LocalProcessOutputSlice>("read_local_process_log", {
    processId,
    stream: opts.stream ?? "combined",
    offset: opts.offset,
    maxBytes: opts.maxBytes,
  });
export const stopLocalProcess = (processId: string, signal = "SIGTERM") =>
  invokeNativeCommand<LocalManagedProcess>("stop_local_process", { processId, signal });
export const setLocalDeviceCredentials = (serverUrl: string, deviceId: string, deviceToken: string, extra: JsonObject = {}) =>
  invokeNativeCommand<unknown>("set_local_device_credentials", { serverUrl, deviceId, deviceToken, ...extra });
export const clearLocalDeviceCredentials = () => invokeNativeCommand<unknown>("clear_local_device_credentials");
export const updateLocalDeviceName = (name: string) => invokeNativeCommand<unknown>("update_local_device_name", { name });

// Daemon methods through the passthrough; the daemon is not started for them.
export const listLocalMcpServers = () => invokeLocalAgentRpc<Array<{ name?: unknown }>>("list_mcp_servers");
export const getLocalMcpCatalog = (opts: { refresh?: boolean } = {}) =>
  invokeLocalAgentRpc<LocalMcpCatalog>("get_mcp_catalog", { refresh: opts.refresh ?? false }, { longRunning: true });
export const invokeLocalMcpTool = (serverName: string, toolName: string, args: JsonObject = {}, opts: { timeoutMs?: number } = {}) =>
  invokeLocalAgentRpc<unknown>("run_mcp_tool", { serverName, toolName, arguments: args, timeoutMs: opts.timeoutMs }, { longRunning: true });
export const searchSmitheryMcpServers = (query: string, opts: { limit?: number } = {}) =>
  invokeLocalAgentRpc<{ results?: SmitheryServerSummary[] }>("search_smithery_mcp_servers", { query, limit: opts.limit }, { longRunning: true });
export const getSmitheryMcpServerDetails = (qualifiedName: string, opts: { connectionUrl?: string } = {}) =>
  invokeLocalAgentRpc<SmitheryServerDetails>("get_smithery_mcp_server_details", { qualifiedName, connectionUrl: opts.connectionUrl });
export const installSmitheryMcpServer = (opts: {
  qualifiedName: string;
  installName?: string;
  connectionUrl?: string | null;
  config?: JsonObject;
  overwrite?: boolean;
}) =>
  invokeLocalAgentRpc<{ name?: string; qualifiedName?: string }>(
    "install_smithery_mcp_server",
    {
      qualifiedName: opts.qualifiedName,
      installName: opts.installName,
      connectionUrl: opts.connectionUrl ?? undefined,
      config: opts.config ?? {},
      overwrite: opts.overwrite ?? false,
    },
    { longRunning: true },
  );
export const searchClawHubSkills = (query: string, opts: { limit?: number; refresh?: boolean } = {}) =>
  invokeLocalAgentRpc<{ results?: ClawHubSkillCandidate[] }>(
    "search_clawhub_skills",
    { query, limit: opts.limit, refresh: opts.refresh ?? false },
    { longRunning: true },
  );
