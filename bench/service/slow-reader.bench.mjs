// Clients that send to the speech socket without ever reading what it answers. Prints the service's memory
// and descriptors before, at the worst moment and after the clients were cut off; the service should
// close each of them once a megabyte waits unsent and what it holds live come back near where it started.
// Run: node bench/service/slow-reader.bench.mjs [clients=10] [frames=120000]
//   (needs service/node_modules; runs its own service on a free port with a temporary data folder)
import { openSocket, signedInCookie, startService } from "../../service/test/helpers.mjs";
import { INSPECTED, describe, describeLive, liveMemory, processFigures, sleep } from "./measure.mjs";

const CLIENTS = Number(process.argv[2] ?? 10);
const FRAMES = Number(process.argv[3] ?? 120_000);
const SETTLE_MS = 15_000;

const service = await startService([], { nodeArgs: INSPECTED });
try {
  const start = processFigures(service.pid);
  console.log(`start: ${describe(start)}; ${describeLive(await liveMemory(service))}`);
  let peak = start;
  const sample = setInterval(() => {
    const now = processFigures(service.pid);
    if (now.rssMb > peak.rssMb) peak = now;
  }, 100);

  // Two rounds: memory the first leaves behind should be reused by the second, not added to.
  for (let round = 1; round <= 2; round++) {
    const sockets = [];
    for (let n = 0; n < CLIENTS; n++) {
      const { cookie } = await signedInCookie(service, `slow-${round}-${n}`);
      const socket = openSocket(service, "/voice/ws/tts", { cookie });
      await socket.until((m) => m.type === "initialized");
      socket.ws.on("error", () => {});
      sockets.push(socket);
    }
    // Every client stops reading, then sends as fast as it can.
    const results = await Promise.all(
      sockets.map(async (socket) => {
        socket.ws._socket.pause();
        let sent = 0;
        for (; sent < FRAMES && socket.ws.readyState === socket.ws.OPEN; sent++) {
          socket.ws.send(JSON.stringify({ type: "text", data: { text: `s${sent}` } }));
          if (sent % 500 === 499) await sleep(1);
        }
        // Read again, so the close (or whatever is left) can arrive.
        socket.ws._socket.resume();
        const closed = await Promise.race([socket.closed, sleep(30_000).then(() => ({ code: "nothing (still open)" }))]);
        return { sent, closed: closed.code, heard: socket.messages.length };
      }),
    );
    // Give the collector a quiet moment, as a service between bursts would have.
    await sleep(SETTLE_MS);
    const end = processFigures(service.pid);
    for (const [i, r] of results.entries())
      console.log(`round ${round}, client ${i}: sent ${r.sent} frames, heard ${r.heard} answers, closed with ${r.closed}`);
    console.log(
      `after round ${round}: ${describe(end)} (${(end.rssMb - start.rssMb).toFixed(1)} MB above the start); ${describeLive(await liveMemory(service))}`,
    );
  }
  clearInterval(sample);
  console.log(`worst: ${describe(peak)}`);
} finally {
  await service.stop();
}
