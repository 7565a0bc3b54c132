// A loopback proxy that stands where the interface expects the service and passes every request on to
// the stand-in listening on `target`. With `record` it keeps each request in arrival order ({method, path,
// status, body}; OPTIONS left out); with `slowWritesMs` it hands back every write's answer (any method
// but GET, HEAD and OPTIONS) that much later, the way a busy machine or a far service does. WebSocket
// upgrades (the companion's channel, voice) pass through untouched.
import http from "node:http";
import net from "node:net";

const READS = new Set(["GET", "HEAD", "OPTIONS"]);

export function startServiceProxy({ port, target, record = false, slowWritesMs = 0 }) {
  const seen = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      const entry = { method: req.method, path: req.url.split("?")[0], status: 0, body: record ? body.toString("utf8") : "" };
      if (record && req.method !== "OPTIONS") seen.push(entry);
      const upstream = http.request({ host: "127.0.0.1", port: target, method: req.method, path: req.url, headers: req.headers, agent: false }, (reply) => {
        entry.status = reply.statusCode;
        const hand = () => {
          res.writeHead(reply.statusCode, reply.rawHeaders);
          reply.pipe(res);
        };
        if (slowWritesMs > 0 && !READS.has(req.method)) setTimeout(hand, slowWritesMs);
        else hand();
      });
      upstream.on("error", () => res.destroy());
      // A page that goes away ends its long-lived requests (the notification stream) at the stand-in too.
      res.on("close", () => upstream.destroy());
      upstream.end(body);
    });
  });
  server.on("upgrade", (req, socket, head) => {
    const upstream = net.connect(target, "127.0.0.1", () => {
      const lines = [`${req.method} ${req.url} HTTP/${req.httpVersion}`];
      for (let i = 0; i < req.rawHeaders.length; i += 2) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
      upstream.write(lines.join("\r\n") + "\r\n\r\n");
      if (head.length > 0) upstream.write(head);
      socket.pipe(upstream).pipe(socket);
    });
    upstream.on("error", () => socket.destroy());
    socket.on("error", () => upstream.destroy());
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () =>
      resolve({
        seen,
        mark: () => seen.length,
        since: (mark) => seen.slice(mark),
        stop: () =>
          new Promise((done) => {
            server.closeAllConnections();
            server.close(() => done());
          }),
      }),
    );
  });
}
