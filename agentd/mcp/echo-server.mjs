#!/usr/bin/env node
// A tiny MCP server over stdio (newline-delimited JSON-RPC 2.0) shipped with the daemon: the tools
// "echo" and "add", so a tool call can be tried end to end without any outside server.
import readline from "node:readline";

const TOOLS = [
  {
    name: "echo",
    title: "Echo",
    description: "Returns the given text unchanged.",
    inputSchema: { type: "object", properties: { text: { type: "string" } }, required: ["text"] },
  },
  {
    name: "add",
    title: "Add",
    description: "Adds two numbers.",
    inputSchema: { type: "object", properties: { a: { type: "number" }, b: { type: "number" } }, required: ["a", "b"] },
    annotations: { readOnlyHint: true },
  },
];

const send = (message) => process.stdout.write(`${JSON.stringify(message)}\n`);

function call(name, args) {
  if (name === "echo") return { content: [{ type: "text", text: String(args?.text ?? "") }], isError: false };
  if (name === "add") {
    const a = Number(args?.a);
    const b = Number(args?.b);
    if (!Number.isFinite(a) || !Number.isFinite(b)) return { content: [{ type: "text", text: "a and b must be numbers" }], isError: true };
    return { content: [{ type: "text", text: String(a + b) }], structuredContent: { sum: a + b }, isError: false };
  }
  return null;
}

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    send({ jsonrpc: "2.0", id: null, error: { code: -32700, message: "Parse error" } });
    return;
  }
  if (message.id === undefined) return; // notifications need no answer
  const reply = (result) => send({ jsonrpc: "2.0", id: message.id, result });
  switch (message.method) {
    case "initialize":
      return reply({
        protocolVersion: message.params?.protocolVersion ?? "2025-03-26",
        capabilities: { tools: {} },
        serverInfo: { name: "larkspan-echo", title: "Larkspan echo", version: "1.0.0" },
      });
    case "tools/list":
      return reply({ tools: TOOLS });
    case "tools/call": {
      const result = call(message.params?.name, message.params?.arguments);
      if (result) return reply(result);
      return send({ jsonrpc: "2.0", id: message.id, error: { code: -32602, message: `Unknown tool: ${message.params?.name}` } });
    }
    case "ping":
      return reply({});
    default:
      return send({ jsonrpc: "2.0", id: message.id, error: { code: -32601, message: `Method not found: ${message.method}` } });
  }
});
