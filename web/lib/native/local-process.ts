// Helpers shared by the command workbench, the skill workbench, the process list and the process session.
import { errorText } from "@/lib/errors/error-text";
export const LOCAL_PROCESS_LOG_TAIL_MAX_BYTES = 131072;
export const LOCAL_PROCESS_MAX_PREVIEW_CHARS = 120000;
export const LOCAL_PROCESS_POLL_INTERVAL_MS = 700;
export const LOCAL_PROCESS_POLL_MAX_BYTES = 65536;
export const LOCAL_AGENT_DEBUG_ENABLED = false;

export type LocalProcessInputErrorCode = "integerRequired" | "positiveRequired" | "nonNegativeRequired";

export class LocalProcessInputError extends Error {
  code: LocalProcessInputErrorCode;
  constructor(code: LocalProcessInputErrorCode) {
    super(code);
    this.name = "LocalProcessInputError";
    this.code = code;
  }
}

export function isTerminalLocalProcessStatus(status: unknown): boolean {
  const text = status === undefined || status === null ? "" : String(status);
  return text !== "running" && text !== "terminating";
}

// Ended itself, but what it started in its process group still runs (and a stop still ends it).
export function isLocalProcessGroupRunning(process: { status?: unknown; group_running?: boolean | null } | null | undefined): boolean {
  return process !== null && process !== undefined && isTerminalLocalProcessStatus(process.status) && process.group_running === true;
}

export function formatLocalProcessError(error: unknown): string {
  return errorText(error);
}

const TOKEN = /"([^"]*)"|'([^']*)'|(\S+)/g;

export function parseLocalProcessArgsInput(text: string): string[] {
  const plain = text.replace(/[\u201C\u201D]/g, '"').replace(/[\u2018\u2019]/g, "'");
  const out: string[] = [];
  for (const match of plain.matchAll(TOKEN)) {
    const token = match[1] ?? match[2] ?? match[3] ?? "";
    if (token !== "") out.push(token);
  }
  return out;
}

// Decimal with fraction and exponent, or a 0x / 0o / 0b literal, as a numeric literal reads.
const NUMERIC = /^[+-]?(?:0[xX][0-9a-fA-F]+|0[oO][0-7]+|0[bB][01]+|(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)$/;

export function parseOptionalLocalProcessInteger(text: string, options: { allowZero?: boolean } = {}): number | undefined {
  const trimmed = text.trim();
  if (trimmed === "") return undefined;
  const value = NUMERIC.test(trimmed) ? Number(trimmed) : Number.NaN;
  if (!Number.isInteger(value)) throw new LocalProcessInputError("integerRequired");
  const allowZero = options.allowZero ?? false;
  if (value < 0 || (value === 0 && !allowZero)) {
    throw new LocalProcessInputError(allowZero ? "nonNegativeRequired" : "positiveRequired");
  }
  return value;
}

export function formatLocalProcessTimestamp(value: string | null | undefined, locale = "zh-CN"): string | undefined {
  if (value === undefined || value === null || value === "") return undefined;
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  return date.toLocaleString(locale);
}

export type LocalProcessStatusLabels = {
  running: string;
  terminating: string;
  completed: string;
  timedOut: string;
  terminated: string;
  failed: string;
  unknown: string;
  idle: string;
};

const DEFAULT_LABELS: LocalProcessStatusLabels = {
  running: "运行中",
  terminating: "停止中",
  completed: "已完成",
  timedOut: "已超时",
  terminated: "已终止",
  failed: "执行失败",
  unknown: "状态未知",
  idle: "未启动",
};

export type BadgeTone = "sky" | "amber" | "emerald" | "red" | "slate" | "slateLight";

const STATUS_META: Record<string, [keyof LocalProcessStatusLabels, BadgeTone]> = {
  running: ["running", "sky"],
  terminating: ["terminating", "amber"],
  completed: ["completed", "emerald"],
  timed_out: ["timedOut", "red"],
  terminated: ["terminated", "slate"],
  failed: ["failed", "red"],
  // Set by the page when it lost track of a process (its daemon could not be reached).
  unknown: ["unknown", "amber"],
};

export function getLocalProcessStatusMeta(
  status: string | null | undefined,
  labels: LocalProcessStatusLabels = DEFAULT_LABELS,
): { label: string; tone: BadgeTone } {
  const meta = status ? STATUS_META[status] : undefined;
  if (!meta || !Object.hasOwn(STATUS_META, status as string)) return { label: labels.idle, tone: "slateLight" };
  return { label: labels[meta[0]], tone: meta[1] };
}
