// Starts the service stand-in on a fixed port with a fresh data folder, and waits until it listens.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "..");

export async function startService({ port = 5066 } = {}) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-e2e-service-"));
  const child = spawn(process.execPath, [path.join(repoRoot, "service", "server.mjs"), "--port", String(port), "--data", dataDir], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stderr.on("data", (chunk) => (output += chunk));
  await new Promise((resolve, reject) => {
    child.stdout.on("data", (chunk) => {
      output += chunk;
      if (/listening on/.test(output)) resolve();
    });
    child.once("exit", (code) => reject(new Error(`service stand-in exited with ${code}:\n${output}`)));
  });
  return {
    url: `http://127.0.0.1:${port}`,
    dataDir,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await exited;
      }
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export { repoRoot };
