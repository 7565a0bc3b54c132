// Starts the service stand-in on a fixed port with a fresh data folder, and waits until it listens.
import path from "node:path";
import { fileURLToPath } from "node:url";

import { startService as startServiceOnPort } from "../../../service/test/helpers.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "..");

export async function startService({ port = 5066 } = {}) {
  const service = await startServiceOnPort([], { port });
  return { url: service.base, dataDir: service.dataDir, stop: () => service.stop() };
}

export { repoRoot };
