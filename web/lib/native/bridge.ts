// Our bridge to the desktop shell. The shell's document-start script defines two globals:
//   window.__LARKSPAN_INTERNALS__  internal: invoke(cmd, args) -> Promise, event plumbing
//   window.__LARKSPAN__            global bridge object: core.invoke, event.listen/unlisten/emit, os.type()
// Nothing else in the interface touches them; everything goes through lib/native.
import { SHELL_FLAG_NAME, SHELL_GLOBAL_NAME, SHELL_INTERNALS_NAME } from "@/lib/native/shell-names";

export type ShellInternals = {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  [key: string]: unknown;
};

export type ShellGlobal = {
  core?: { invoke?: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>; [key: string]: unknown };
  event?: {
    listen?: (event: string, handler: (event: { payload: unknown }) => void) => Promise<() => void>;
    [key: string]: unknown;
  };
  os?: { type?: () => unknown; [key: string]: unknown };
  [key: string]: unknown;
};

type ShellWindow = Record<string, unknown>;

function shellWindow(): ShellWindow | null {
  return typeof window === "undefined" ? null : (window as unknown as ShellWindow);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

export function getShellGlobal(): ShellGlobal | null {
  const value = shellWindow()?.[SHELL_GLOBAL_NAME];
  return isObject(value) ? (value as ShellGlobal) : null;
}

export function getShellInternals(): ShellInternals | null {
  const value = shellWindow()?.[SHELL_INTERNALS_NAME];
  return isObject(value) && typeof value.invoke === "function" ? (value as ShellInternals) : null;
}

export function getShellFlag(): unknown {
  return shellWindow()?.[SHELL_FLAG_NAME];
}

// The bridge's own presence check: the shell's internal invoke is there.
export function isNativeShell(): boolean {
  return getShellInternals() !== null;
}

export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const internals = getShellInternals();
  if (internals) return (await internals.invoke(cmd, args ?? {})) as T;
  const core = getShellGlobal()?.core;
  if (core && typeof core.invoke === "function") return (await core.invoke(cmd, args ?? {})) as T;
  throw new Error("native bridge unavailable");
}

// The operating-system plugin's platform name ("linux", "windows", "macos", "android", "ios").
export async function osPlatform(): Promise<string> {
  return invoke<string>("plugin:os|platform");
}

export async function osLocale(): Promise<string | null> {
  return invoke<string | null>("plugin:os|locale");
}

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const events = getShellGlobal()?.event;
  if (!events || typeof events.listen !== "function") throw new Error("native bridge unavailable");
  return events.listen(event, (message) => handler(message?.payload as T));
}

// Runs `handler` before the desktop window closes or the program quits; the shell waits for the
// promise it returns for a bounded moment (2 s), then the window goes. Outside the shell nothing
// calls it. Answers the function that removes it.
export function beforeShellClose(handler: () => Promise<unknown> | void): () => void {
  const shellWindow = getShellGlobal()?.window;
  const register = isObject(shellWindow) ? shellWindow.beforeClose : undefined;
  if (typeof register !== "function") return () => {};
  const remove: unknown = register(handler);
  return typeof remove === "function" ? (remove as () => void) : () => {};
}
