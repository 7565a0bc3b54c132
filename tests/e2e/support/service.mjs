// Starts the service stand-in on a fixed port with a fresh data folder (and `env` added to its
// environment), and waits until it listens.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { startService as startServiceOnPort } from "../../../service/test/helpers.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "..");

export async function startService({ port = 5066, env = {} } = {}) {
  const service = await startServiceOnPort([], { port, env });
  return { url: service.base, dataDir: service.dataDir, stop: () => service.stop() };
}

export { repoRoot };

// Has the stand-in hold the next `count` requests of the user with `email` to `path` (the service's path
// under /api/v1): `ms` long, or, with `ms` null, until the client gives up. Needs the dev token of the
// service's data folder.
export async function holdRequests(dataDir, { email, path: held, ms = null, count = 1 }) {
  const token = fs.readFileSync(path.join(dataDir, "dev-outbox.token"), "utf8").trim();
  const res = await fetch("http://127.0.0.1:5066/api/v1/dev/holds", {
    method: "POST",
    headers: { "content-type": "application/json", "X-Larkspan-Dev-Token": token },
    body: JSON.stringify({ email, path: held, ms, count }),
  });
  if (res.status !== 204) throw new Error(`dev hold answered ${res.status}: ${await res.text()}`);
}
