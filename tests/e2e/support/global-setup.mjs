// Starts the service stand-in (fresh data) on 127.0.0.1:5066 and the web export on 127.0.0.1:5065 for
// the whole run, served by the window's own asset rule; the returned function stops both.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { repoRoot, startService } from "./service.mjs";
import { startAssetServer } from "./asset-server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

export default async function globalSetup() {
  const webOut = process.env.LARKSPAN_WEB_OUT ?? path.join(repoRoot, "web", "out");
  const service = await startService({ port: 5066 });
  // Tests that check what the service keeps on disk read its data folder from here.
  process.env.LARKSPAN_E2E_SERVICE_DATA = service.dataDir;
  let server;
  try {
    server = await startAssetServer({ roots: [webOut, path.join(here, "pages")], port: 5065 });
  } catch (error) {
    await service.stop();
    throw error;
  }
  return async () => {
    await server.stop();
    await service.stop();
  };
}
