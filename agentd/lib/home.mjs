// The agent home folder, found by the same rules as the native side.
import os from "node:os";
import path from "node:path";

function envText(name) {
  const value = process.env[name];
  return value === undefined ? undefined : value;
}

export function agentHomeDir() {
  const explicit = envText("LARKSPAN_HOME");
  if (explicit !== undefined && explicit.trim() !== "") return explicit.trim();
  let base = envText("HOME");
  if (base === undefined) base = envText("USERPROFILE");
  if (base === undefined) base = ".";
  return path.join(base === "" ? "." : base, ".larkspan");
}

export function homePaths(home) {
  return {
    home,
    runtime: path.join(home, "runtime.json"),
    config: path.join(home, "config.json"),
    mcp: path.join(home, "mcp.json"),
    skills: path.join(home, "skills"),
    runtimes: path.join(home, "runtimes"),
    python: path.join(home, "runtimes", "python"),
    venvs: path.join(home, "venvs"),
  };
}

export const hostName = () => os.hostname();
