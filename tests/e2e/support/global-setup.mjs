// Starts the service stand-in (fresh data) on 127.0.0.1:5066 and the web export on 127.0.0.1:5065 for
// the whole run, served by the window's own asset rule; the returned function stops both.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { repoRoot, startService } from "./service.mjs";
import { startAssetServer } from "./asset-server.mjs";
import { startServiceProxy } from "./service-proxy.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

export default async function globalSetup() {
  const webOut = process.env.LARKSPAN_WEB_OUT ?? path.join(repoRoot, "web", "out");
  // With LARKSPAN_E2E_SLOW_WRITES_MS the stand-in listens beside 5066 and every write's answer reaches the
  // pages that much later.
  const slowMs = Number(process.env.LARKSPAN_E2E_SLOW_WRITES_MS) || 0;
  const service = await startService({ port: slowMs ? 5076 : 5066 });
  const slow = slowMs ? await startServiceProxy({ port: 5066, target: 5076, slowWritesMs: slowMs }) : null;
  // Tests that check what the service keeps on disk read its data folder from here.
  process.env.LARKSPAN_E2E_SERVICE_DATA = service.dataDir;
  let server;
  try {
    server = await startAssetServer({ roots: [webOut, path.join(here, "pages")], port: 5065 });
  } catch (error) {
    await slow?.stop();
    await service.stop();
    throw error;
  }
  return async () => {
    await server.stop();
    await slow?.stop();
    await service.stop();
  };
}
