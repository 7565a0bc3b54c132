// How a device run, a local approval or a local history item is described: kind labels, status badges
// and the readable request details.
import type { BadgeTone } from "@/lib/native/local-process";

export const RUN_KIND_KEYS: Record<string, string> = {
  command: "command",
  read_file: "readFile",
  write_file: "writeFile",
  watch_path: "watchPath",
  list_watches: "listWatches",
  poll_watch_events: "pollWatchEvents",
  unwatch_path: "unwatchPath",
  start_process: "startProcess",
  list_processes: "listProcesses",
  get_process: "getProcess",
  stop_process: "stopProcess",
  install_skill: "installSkill",
  invoke_skill: "invokeSkill",
  invoke_mcp_tool: "invokeMcpTool",
  get_clipboard: "getClipboard",
  set_clipboard: "setClipboard",
  show_notification: "showNotification",
};

type Translate = (key: string, values?: Record<string, string | number>) => string;

export function runKindLabel(kind: unknown, t: Translate): string {
  if (typeof kind !== "string" || kind === "") return t("runKind.unknown");
  return Object.hasOwn(RUN_KIND_KEYS, kind) ? t(`runKind.${RUN_KIND_KEYS[kind]}`) : kind;
}

const RUN_STATUS: Record<string, [string, BadgeTone]> = {
  queued: ["queued", "slate"],
  running: ["running", "sky"],
  approval_required: ["approvalRequired", "amber"],
  completed: ["completed", "emerald"],
  failed: ["failed", "red"],
  canceled: ["canceled", "slate"],
  timed_out: ["timedOut", "slate"],
};

export function runStatusMeta(status: unknown, t: Translate): { label: string; tone: BadgeTone } {
  const text = typeof status === "string" ? status : "";
  if (!Object.hasOwn(RUN_STATUS, text)) return { label: text, tone: "slate" };
  const [key, tone] = RUN_STATUS[text];
  return { label: t(`runStatus.${key}`), tone };
}

export type RequestDetail = { label: string; value: string; code: boolean };

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

function shown(value: unknown): string | null {
  if (typeof value === "string") return value.trim() === "" ? null : value.trim();
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return null;
}

export function runRequestDetails(kind: unknown, payloadValue: unknown, t: Translate): RequestDetail[] {
  const p = isObject(payloadValue) ? payloadValue : {};
  const out: RequestDetail[] = [];
  const add = (name: string, value: unknown, code: boolean) => {
    const text = shown(value);
    if (text !== null) out.push({ label: t(`requestDetail.${name}`), value: text, code });
  };
  const yesNo = (value: unknown) => (value === true ? t("requestDetail.yes") : value === false ? t("requestDetail.no") : null);
  const commandLine = () => {
    const args = Array.isArray(p.args) ? p.args.map((a) => String(a)) : [];
    const parts = [typeof p.command === "string" ? p.command : "", ...args].filter((part) => part !== "");
    return parts.join(" ");
  };
  const mcpTool = () => [shown(p.server_name), shown(p.tool_name)].filter((part): part is string => part !== null).join(" / ");
  switch (kind) {
    case "command":
    case "start_process":
      add("command", commandLine(), true);
      add("workingDirectory", p.cwd, true);
      if (kind === "start_process" && p.detached === true) add("startMode", t("requestDetail.backgroundProcess"), false);
      break;
    case "read_file":
      add("path", p.path, true);
      add("encoding", p.encoding, false);
      add("readLimit", p.max_bytes, false);
      break;
    case "write_file":
      add("path", p.path, true);
      add("writeMode", p.overwrite === true ? t("requestDetail.overwrite") : p.overwrite === false ? t("requestDetail.writeIfMissing") : null, false);
      break;
    case "watch_path":
      add("path", p.path, true);
      add("recursiveWatch", yesNo(p.recursive), false);
      break;
    case "poll_watch_events":
      add("watchId", p.watch_id, true);
      add("clearAfterRead", yesNo(p.clear), false);
      break;
    case "unwatch_path":
      add("watchId", p.watch_id, true);
      break;
    case "get_process":
    case "stop_process":
      add("processId", p.process_id, true);
      if (kind === "stop_process") add("signal", p.signal, false);
      break;
    case "install_skill":
      add("skill", p.skill_reference, true);
      break;
    case "invoke_skill":
      add("skill", p.skill_name, true);
      add("arguments", Array.isArray(p.skill_args) ? p.skill_args.filter((a) => typeof a === "string").join(" ") : null, true);
      break;
    case "invoke_mcp_tool": {
      add("mcpTool", mcpTool(), true);
      if (p.arguments !== undefined && p.arguments !== null) {
        const json = JSON.stringify(p.arguments, null, 2);
        if (json !== "{}" && json !== "[]") add("arguments", json, true);
      }
      break;
    }
    case "show_notification":
      add("title", p.title, false);
      add("body", p.body, false);
      break;
    case "set_clipboard": {
      // The clipboard text itself is never shown, only its length.
      const content = typeof p.clipboard_content === "string" ? p.clipboard_content.trim() : null;
      if (content !== null) add("clipboard", t("requestDetail.clipboardCharacters", { count: content.length }), false);
      break;
    }
    default:
      add("command", commandLine(), true);
      add("path", p.path, true);
      add("workingDirectory", p.cwd, true);
      add("skill", p.skill_name, true);
      add("mcpTool", mcpTool(), true);
      add("processId", p.process_id, true);
      add("watchId", p.watch_id, true);
  }
  return out;
}

export function runTitle(summary: unknown, kind: unknown, t: Translate): string {
  const text = typeof summary === "string" ? summary.trim() : "";
  if (text !== "" && text !== kind) return text;
  return runKindLabel(kind, t);
}
