#!/usr/bin/env node
// Stand-in of the web service the interface talks to, on 127.0.0.1.
//   node server.mjs [--port N] [--data DIR] [--web-origin URL] [--require-email-verification]
// The data folder also comes from LARKSPAN_SERVICE_DATA, the port from LARKSPAN_SERVICE_PORT.
// LARKSPAN_SERVICE_SIGN_IN_BLOCK_MS shortens the wait after too many wrong passwords (tests), and
// LARKSPAN_SERVICE_LIMITS (a JSON object) sets the deadlines and rates of slow clients: `bodyIdleMs`,
// `writeIdleMs`, `steadyBytesPerSecond`, `openBodyMs` and `requestConnections` (see lib/connection-budget.mjs).
import path from "node:path";
import { parseArgs } from "node:util";
import { LISTEN_BACKLOG, createApp } from "./lib/app.mjs";

const { values } = parseArgs({
  options: {
    port: { type: "string" },
    data: { type: "string" },
    "web-origin": { type: "string" },
    "require-email-verification": { type: "boolean" },
  },
});

const port = Number(values.port ?? process.env.LARKSPAN_SERVICE_PORT ?? 5066);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`service: invalid port ${values.port}`);
  process.exit(2);
}
const dataDir = values.data ?? process.env.LARKSPAN_SERVICE_DATA;
if (!dataDir) {
  console.error("service: no data folder (use --data DIR or LARKSPAN_SERVICE_DATA)");
  process.exit(2);
}

const LIMIT_NAMES = {
  bodyIdleMs: "bodyIdleMs",
  writeIdleMs: "writeIdleMs",
  steadyBytesPerSecond: "steadyBytesPerSecond",
  openBodyMs: "openBodyMs",
  requestConnections: "max",
};
const budget = {};
try {
  for (const [name, value] of Object.entries(JSON.parse(process.env.LARKSPAN_SERVICE_LIMITS || "{}"))) {
    if (!(name in LIMIT_NAMES) || !Number.isInteger(value) || value <= 0) throw new Error(`${name} must be a known limit and a positive whole number`);
    budget[LIMIT_NAMES[name]] = value;
  }
} catch (error) {
  console.error(`service: invalid LARKSPAN_SERVICE_LIMITS: ${error.message}`);
  process.exit(2);
}
const blockMs = Number(process.env.LARKSPAN_SERVICE_SIGN_IN_BLOCK_MS);
const app = await createApp({
  ...(Number.isInteger(blockMs) && blockMs > 0 ? { signInBlockMs: blockMs } : {}),
  budget,
  port,
  dataDir: path.resolve(dataDir),
  ...(values["web-origin"] ? { webOrigin: values["web-origin"].replace(/\/+$/, "") } : {}),
  requireEmailVerification: Boolean(values["require-email-verification"]),
});

// Failing to listen ends the service; an error after that (a refused accept when descriptors run out)
// is only logged.
let listening = false;
app.server.on("error", (error) => {
  console.error(`service: ${error.message}`);
  if (!listening) process.exit(1);
});
// What slipped past the handlers of one request, socket or stream is logged; everyone else is still served.
process.on("uncaughtException", (error) => console.error("service: uncaught error", error));
process.on("unhandledRejection", (error) => console.error("service: unhandled rejection", error));
app.server.listen({ port, host: app.config.host, backlog: LISTEN_BACKLOG }, () => {
  listening = true;
  const { port: bound } = app.server.address();
  // Tests read this line to learn the port when started with --port 0.
  console.log(`service listening on http://${app.config.host}:${bound}`);
});

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    app.server.close();
    app.db.close();
    process.exit(0);
  });
}
