// 50 users on the service for 2 minutes, each mixing writes (tasks, preferences, notifications), chat turns
// read to their end, speech sockets, the notification stream, and now and then signing out and in again
// (which closes that session's sockets and streams). Prints the service's memory and descriptors at the
// start, once everyone is connected, and at the end after every client has left, with what was done and
// what failed.
// Run: node bench/service/soak.bench.mjs [users=50] [seconds=120]
//   (needs service/node_modules; runs its own service on a free port with a temporary data folder)
import { Client, cookieHeader, devToken, openSocket, readStream, startService, uniqueEmail } from "../../service/test/helpers.mjs";
import { INSPECTED, describe, describeLive, liveMemory, processFigures, sleep } from "./measure.mjs";

const USERS = Number(process.argv[2] ?? 50);
const SECONDS = Number(process.argv[3] ?? 120);
const PASSWORD = "passw0rd!";

const service = await startService([], { env: { LARKSPAN_CHAT_CHUNK_DELAY_MS: "10", LARKSPAN_REMINDER_TICK_MS: "500" }, nodeArgs: INSPECTED });
const dev = { headers: { "X-Larkspan-Dev-Token": devToken(service) } };
const counts = new Map();
const count = (what) => counts.set(what, (counts.get(what) ?? 0) + 1);

function expect(res, status, what) {
  if (res.status === status) count(what);
  else count(`${what} failed (${res.status})`);
  return res;
}

// One user's open connections: a speech socket and a notification stream, opened with its session.
async function connect(user) {
  user.tts = openSocket(service, "/voice/ws/tts", { cookie: cookieHeader(user.client) });
  user.tts.ws.on("error", () => {});
  const ready = user.tts.until((m) => m.type === "initialized", 10_000);
  ready.catch(() => {});
  const first = await Promise.race([ready, user.tts.closed]);
  if ("code" in first) count(`socket refused (${first.code})`);
  user.stream = readStream(user.client, "/notifications/stream");
  if ((await user.stream.status) !== 200) count(`stream refused (${await user.stream.status})`);
}

function disconnect(user) {
  user.tts?.ws.close();
  user.stream?.close();
}

const actions = [
  async (user) => {
    const task = expect(await user.client.post("/tasks", { title: `Task ${user.n}-${user.done}` }), 200, "task created").data;
    if (task?.id) expect(await user.client.patch(`/tasks/${task.id}`, { title: `Task ${user.n}-${user.done} renamed` }), 200, "task renamed");
  },
  async (user) => expect(await user.client.get("/tasks"), 200, "tasks listed"),
  async (user) => expect(await user.client.patch("/settings/preferences", { focus_duration_minutes: 20 + (user.done % 30) }), 200, "preferences saved"),
  async (user) => {
    const turn = expect(await user.client.post("/chat/turns", { message: `Next step for ${user.n}?` }), 201, "turn started").data;
    if (!turn?.turn_id) return;
    const text = await readStream(user.client, `/chat/turns/${turn.turn_id}/events`).ended;
    count(text.endsWith("data: [DONE]\n\n") ? "turn read to its end" : "turn read cut short");
  },
  async (user) => {
    const title = `Notice ${user.n}-${user.done}`;
    expect(await user.client.post("/dev/notifications", { type: "message", title }, dev), 201, "notification raised");
    try {
      await user.stream.until(new RegExp(title), 10_000);
      count("notification streamed");
    } catch {
      count("notification not streamed");
    }
  },
  async (user) => {
    if (user.tts.ws.readyState !== user.tts.ws.OPEN) return connect(user);
    const before = user.tts.messages.filter((m) => m.type === "synthesis_complete").length;
    user.tts.ws.send(JSON.stringify({ type: "text", data: { text: `Sentence ${user.done}` } }));
    try {
      await user.tts.until(() => user.tts.messages.filter((m) => m.type === "synthesis_complete").length > before, 10_000);
      count("sentence spoken");
    } catch {
      count("sentence not spoken");
    }
  },
  async (user) => {
    // Sign out (the service closes this session's socket and stream), then back in.
    expect(await user.client.post("/auth/logout", {}), 204, "signed out");
    const closed = await Promise.race([user.tts.closed, sleep(5000).then(() => null)]);
    count(closed?.code === 4401 ? "socket closed at sign-out" : "socket left open at sign-out");
    disconnect(user);
    expect(await user.client.post("/auth/login", { identifier: user.email, password: PASSWORD }), 200, "signed in");
    await connect(user);
  },
];

try {
  const start = processFigures(service.pid);
  console.log(`start:     ${describe(start)}; ${describeLive(await liveMemory(service))}`);
  const users = [];
  for (let n = 0; n < USERS; n++) {
    const client = new Client(service);
    const email = uniqueEmail(`soak-${n}`);
    await client.register(email, PASSWORD);
    users.push({ n, client, email, done: 0 });
  }
  for (const user of users) await connect(user);
  console.log(`connected: ${describe(processFigures(service.pid))} (${USERS} users)`);

  const until = Date.now() + SECONDS * 1000;
  let peak = processFigures(service.pid);
  const sample = setInterval(() => {
    const now = processFigures(service.pid);
    if (now.rssMb > peak.rssMb) peak = now;
  }, 1000);
  await Promise.all(
    users.map(async (user) => {
      while (Date.now() < until) {
        const action = actions[Math.floor(Math.random() * actions.length)];
        try {
          await action(user);
        } catch (error) {
          count(`error: ${error.message}${error.cause ? ` (${error.cause.code ?? error.cause.message})` : ""}`);
        }
        user.done += 1;
      }
    }),
  );
  clearInterval(sample);
  for (const user of users) disconnect(user);
  // Idle keep-alive connections are closed by the service after 5 seconds.
  await sleep(6000);
  const end = processFigures(service.pid);
  console.log(`worst:     ${describe(peak)}`);
  console.log(`end:       ${describe(end)} (after every client left); ${describeLive(await liveMemory(service))}`);
  console.log(`service still running: ${service.exitCode === null}`);
  for (const [what, n] of [...counts].sort()) console.log(`  ${String(n).padStart(7)}  ${what}`);
} finally {
  await service.stop();
}
