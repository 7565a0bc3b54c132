// Clients that send to the speech socket without ever reading what it answers. Prints the service's memory
// and descriptors before, at the worst moment and after the clients were cut off; the service should
// close each of them once a megabyte waits unsent and come back near where it started.
// Run: node bench/service/slow-reader.bench.mjs [clients=10] [frames=120000]
//   (needs service/node_modules; runs its own service on a free port with a temporary data folder)
import { openSocket, signedInCookie, startService } from "../../service/test/helpers.mjs";
import { describe, processFigures, sleep } from "./measure.mjs";

const CLIENTS = Number(process.argv[2] ?? 10);
const FRAMES = Number(process.argv[3] ?? 120_000);

const service = await startService();
try {
  const start = processFigures(service.pid);
  console.log(`start: ${describe(start)}`);
  let peak = start;
  const sample = setInterval(() => {
    const now = processFigures(service.pid);
    if (now.rssMb > peak.rssMb) peak = now;
  }, 100);

  const results = await Promise.all(
    Array.from({ length: CLIENTS }, async (_, n) => {
      const { cookie } = await signedInCookie(service, `slow-${n}`);
      const socket = openSocket(service, "/voice/ws/tts", { cookie });
      await socket.until((m) => m.type === "initialized");
      socket.ws._socket.pause();
      let sent = 0;
      for (; sent < FRAMES && socket.ws.readyState === socket.ws.OPEN; sent++) {
        socket.ws.send(JSON.stringify({ type: "text", data: { text: `s${sent}` } }));
        if (sent % 500 === 499) await sleep(1);
      }
      // Read again, so the close (or whatever is left) can arrive.
      socket.ws._socket.resume();
      const closed = await Promise.race([socket.closed, sleep(30_000).then(() => ({ code: "still open" }))]);
      return { sent, closed: closed.code, heard: socket.messages.length };
    }),
  );
  clearInterval(sample);
  await sleep(2000);
  const end = processFigures(service.pid);
  for (const [i, r] of results.entries()) console.log(`client ${i}: sent ${r.sent} frames, heard ${r.heard} answers, closed with ${r.closed}`);
  console.log(`worst: ${describe(peak)}`);
  console.log(`end:   ${describe(end)} (${(end.rssMb - start.rssMb).toFixed(1)} MB above the start)`);
} finally {
  await service.stop();
}
