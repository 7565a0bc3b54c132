// Memory and descriptors of a running process, read from /proc, and what the service itself keeps live.
import fs from "node:fs";
import { createRequire } from "node:module";

const WebSocket = createRequire(new URL("../../service/package.json", import.meta.url))("ws");

// Start the service with these to read liveMemory() from it.
export const INSPECTED = ["--inspect=127.0.0.1:0"];

export function processFigures(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? 0);
  return { rssMb: kb("VmRSS") / 1024, hwmMb: kb("VmHWM") / 1024, descriptors: fs.readdirSync(`/proc/${pid}/fd`).length };
}

export const describe = ({ rssMb, hwmMb, descriptors }) => `rss ${rssMb.toFixed(1)} MB (peak ${hwmMb.toFixed(1)} MB), ${descriptors} descriptors`;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What the service holds after a full collection, asked through its inspector: the JavaScript heap, and
// the buffers kept outside it. The resident size can stay higher: freed pages are kept for reuse.
export async function liveMemory(service) {
  const url = /Debugger listening on (ws:\/\/\S+)/.exec(service.log())?.[1];
  if (!url) throw new Error("the service was not started with INSPECTED");
  const ws = new WebSocket(url);
  await new Promise((resolve, reject) => {
    ws.once("open", resolve);
    ws.once("error", reject);
  });
  let id = 0;
  const call = (method, params = {}) =>
    new Promise((resolve) => {
      const mine = ++id;
      const onMessage = (data) => {
        const message = JSON.parse(data);
        if (message.id !== mine) return;
        ws.off("message", onMessage);
        resolve(message.result);
      };
      ws.on("message", onMessage);
      ws.send(JSON.stringify({ id: mine, method, params }));
    });
  try {
    await call("HeapProfiler.collectGarbage");
    const { result } = await call("Runtime.evaluate", { expression: "JSON.stringify(process.memoryUsage())", returnByValue: true });
    const usage = JSON.parse(result.value);
    return { heapMb: usage.heapUsed / 2 ** 20, buffersMb: usage.external / 2 ** 20 };
  } finally {
    ws.close();
  }
}

export const describeLive = ({ heapMb, buffersMb }) => `live after a full collection: heap ${heapMb.toFixed(1)} MB, buffers ${buffersMb.toFixed(1)} MB`;
