// A loopback proxy in front of the stand-in that hands back every write's answer (any method but GET,
// HEAD and OPTIONS) `ms` late, the way a busy machine or a far service does. A run with it
// (LARKSPAN_E2E_SLOW_WRITES_MS) finds the tests that hold only while the service answers at once.
// WebSocket upgrades pass through untouched.
import http from "node:http";
import net from "node:net";

const READS = new Set(["GET", "HEAD", "OPTIONS"]);

export function startSlowWrites({ port, target, ms }) {
  const server = http.createServer((req, res) => {
    const upstream = http.request({ host: "127.0.0.1", port: target, method: req.method, path: req.url, headers: req.headers, agent: false }, (answer) => {
      const hand = () => {
        res.writeHead(answer.statusCode ?? 502, answer.rawHeaders);
        answer.pipe(res);
      };
      if (READS.has(req.method ?? "GET")) hand();
      else setTimeout(hand, ms);
    });
    upstream.on("error", () => {
      if (!res.headersSent) res.writeHead(502).end();
      else res.destroy();
    });
    res.on("close", () => upstream.destroy());
    req.pipe(upstream);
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
        stop: () =>
          new Promise((done) => {
            server.closeAllConnections();
            server.close(() => done());
          }),
      }),
    );
  });
}
