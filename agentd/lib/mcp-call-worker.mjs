// One MCP tool call on a thread of its own: the server's answer (up to MAX_MESSAGE_BYTES of JSON) is
// read, parsed, checked, serialised for the reply and cut down for the run history here, so the event
// loop, and with it GET /health, stays free during a result of any size. See methods/mcp.mjs.
import { parentPort, workerData } from "node:worker_threads";
import { boundedPayload } from "./history.mjs";
import { isPlainObject } from "./files.mjs";
import { toolErrorText, withMcpServer } from "./mcp-client.mjs";

const { server, timeoutMs, toolName, args } = workerData;
try {
  const result = await withMcpServer(
    server,
    timeoutMs,
    ({ request }) => request("tools/call", { name: toolName, arguments: args }),
    (pid) => parentPort.postMessage({ serverPid: pid }),
  );
  if (!isPlainObject(result)) throw new Error("mcp_invalid_tool_result:not an object");
  // A result the tool marks as an error is a failed call, told in the tool's own words.
  if (result.isError === true) throw new Error(`mcp_tool_error:${toolErrorText(result)}`);
  const json = Buffer.from(JSON.stringify(result), "utf8");
  const own = new Uint8Array(json.buffer, json.byteOffset, json.byteLength);
  parentPort.postMessage({ ok: true, json: own, response: boundedPayload(result) }, [own.buffer]);
} catch (error) {
  parentPort.postMessage({ ok: false, message: error instanceof Error ? error.message : String(error) });
}
