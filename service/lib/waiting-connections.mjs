// Connections that hold a place without a complete request: one still sending its headers or body,
// or a kept-alive one waiting for its next request. On one machine every client comes from the same
// address, so a cap per address would shut the user out with the flooder; instead, past `max` such
// connections the one waiting longest is closed to make room. A client that is sending at a fair pace
// finishes long before `max` newer connections arrive, so only the slow ones lose.
export function capWaitingConnections(server, max) {
  // Insertion order is age: the first entry is the connection that has waited longest.
  const waiting = new Set();
  const wait = (socket) => {
    if (socket.destroyed) return;
    waiting.delete(socket);
    waiting.add(socket);
    while (waiting.size > max) {
      const [oldest] = waiting;
      waiting.delete(oldest);
      oldest.destroy();
    }
  };
  const busy = (socket) => waiting.delete(socket);

  server.on("connection", (socket) => {
    wait(socket);
    socket.once("close", () => waiting.delete(socket));
  });
  // A request holds no waiting place once all of it has arrived; its connection waits again once
  // the reply is sent (kept alive for the next request).
  server.on("request", (req, res) => {
    const socket = req.socket;
    const hasBody = Number(req.headers["content-length"] ?? 0) > 0 || req.headers["transfer-encoding"] !== undefined;
    if (!hasBody || req.complete) busy(socket);
    else req.once("end", () => busy(socket));
    res.once("finish", () => {
      if (!req.complete) return; // the rest of the body is still coming, so it still waits
      wait(socket);
    });
  });
  server.on("upgrade", (req, socket) => busy(socket));
  return { waiting: () => waiting.size };
}
