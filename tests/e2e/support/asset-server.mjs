// Starts the browser tests' web server: the native build's larkspan_asset_server, which serves folders by
// the window's own asset rule (tools/asset_server_main.cpp). The native build must run first.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";

import { repoRoot } from "./service.mjs";

export const ASSET_SERVER = process.env.LARKSPAN_ASSET_SERVER ?? path.join(repoRoot, "build", process.env.LARKSPAN_PRESET ?? "ci", "larkspan_asset_server");

// Serves `roots` (the first holding a path wins) on 127.0.0.1:`port` (0: any free port); resolves to
// { port, stop } once the server listens.
export async function startAssetServer({ roots, port = 0, timeout = 60000 }) {
  if (!existsSync(ASSET_SERVER)) {
    throw new Error(`${ASSET_SERVER} is missing: build the native program first (cmake --build --preset ci)`);
  }
  const args = roots.flatMap((root) => ["--root", path.resolve(root)]);
  // Its standard input stays open while we run: the server ends when it closes.
  const child = spawn(ASSET_SERVER, [...args, "--port", String(port)], { stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr = (stderr + chunk).slice(-4000)));
  const listening = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the asset server did not start within ${timeout} ms`)), timeout);
    const lines = createInterface({ input: child.stdout });
    lines.on("line", (line) => {
      const match = /^listening (\d+)$/.exec(line);
      if (!match) return;
      clearTimeout(timer);
      resolve(Number(match[1]));
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the asset server ended (${code ?? signal}): ${stderr}`));
    });
  });
  let actual;
  try {
    actual = await listening;
  } catch (error) {
    child.kill("SIGKILL");
    throw error;
  }
  return {
    port: actual,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      await ended;
      clearTimeout(timer);
    },
  };
}
