import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Client, cookieHeader, devToken, startService, signedIn as signedInAs } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

const signedIn = (tag) => signedInAs(service, tag);

function push(client, fields) {
  return client.post("/dev/notifications", fields, { headers: { "X-Larkspan-Dev-Token": devToken(service) } });
}

// An event-stream reader over a real connection: collects named events until asked to stop.
function openStream(client, { lastEventId } = {}) {
  const controller = new AbortController();
  const events = [];
  const waiters = [];
  const headers = { Cookie: cookieHeader(client), Origin: client.origin };
  if (lastEventId !== undefined) headers["Last-Event-ID"] = String(lastEventId);
  const opened = fetch(`${service.api}/notifications/stream`, { headers, signal: controller.signal });
  const reading = opened
    .then(async (res) => {
      if (res.status !== 200) {
        events.push({ event: "status", data: String(res.status) });
        return;
      }
      const decoder = new TextDecoder();
      let buffer = "";
      for await (const piece of res.body) {
        buffer += decoder.decode(piece, { stream: true });
        let end;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
          const frame = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const fields = { event: "message", data: "", id: null };
          for (const line of frame.split("\n")) {
            const m = /^(event|data|id): ?(.*)$/.exec(line);
            if (m) fields[m[1]] = m[2];
          }
          if (frame.split("\n").every((l) => l.startsWith(":"))) continue;
          events.push(fields);
        }
        for (const w of [...waiters]) w();
      }
    })
    .catch((error) => {
      if (error.name !== "AbortError") throw error;
    })
    .finally(() => waiters.forEach((w) => w()));
  return {
    events,
    // The deadline only keeps a broken stream from hanging the run; a busy machine may take seconds.
    async until(predicate) {
      const deadline = Date.now() + 30000;
      while (!predicate(events)) {
        if (Date.now() > deadline) throw new Error(`stream wait timed out: ${JSON.stringify(events)}`);
        await new Promise((resolve) => {
          waiters.push(resolve);
          setTimeout(resolve, 100);
        });
        waiters.length = 0;
      }
    },
    close: async () => {
      controller.abort();
      await reading;
    },
  };
}

const notificationsOf = (events) => events.filter((e) => e.event === "notification").map((e) => JSON.parse(e.data));

test("list: newest first, paged by limit and offset, unread filter and counts; read marks stay with the owner", async () => {
  const client = await signedIn("notif-list");
  const other = await signedIn("notif-other");
  const made = [];
  for (let i = 0; i < 25; i++) {
    const res = await push(client, { type: i % 2 ? "message" : "alert", title: `n${i}`, message: i ? `body ${i}` : null });
    assert.equal(res.status, 201, res.text);
    made.push(res.data);
  }
  assert.deepEqual(Object.keys(made[0]).sort(), ["created_at", "id", "is_read", "message", "payload", "title", "type"]);
  assert.deepEqual([made[0].is_read, made[0].message, made[0].payload], [false, null, {}]);

  const first = (await client.get("/notifications?unread_only=false&limit=20&offset=0")).data;
  assert.equal(first.notifications.length, 20);
  assert.equal(first.notifications[0].title, "n24");
  assert.equal(first.unread_count, 25);
  const second = (await client.get("/notifications?limit=20&offset=20")).data;
  const allIds = [...first.notifications, ...second.notifications].map((n) => n.id);
  assert.equal(new Set(allIds).size, 25);

  assert.equal((await client.post(`/notifications/read/${made[3].id}`)).status, 200);
  // Another user's id is not found, and marking all of one's own leaves the other's rows alone.
  assert.equal((await other.post(`/notifications/read/${made[4].id}`)).status, 404);
  assert.equal((await other.post("/notifications/read", { notification_ids: [made[5].id] })).data.updated, 0);
  await push(other, { type: "message", title: "theirs" });
  assert.equal((await client.get("/notifications/unread-count")).data.unread_count, 24);
  const unread = (await client.get("/notifications?unread_only=true&limit=100")).data;
  assert.equal(unread.notifications.length, 24);
  assert.ok(!unread.notifications.some((n) => n.id === made[3].id));

  assert.equal((await client.post("/notifications/read", { notification_ids: [made[6].id, made[6].id, "nope"] })).data.updated, 1);
  assert.equal((await client.post("/notifications/read", { notification_ids: null })).data.updated, 23);
  assert.equal((await client.get("/notifications")).data.unread_count, 0);
  assert.equal((await other.get("/notifications")).data.unread_count, 1);

  for (const path of ["?limit=0", "?limit=101", "?offset=-1", "?limit=abc", "?unread_only=yes"]) {
    assert.equal((await client.get(`/notifications${path}`)).status, 422, path);
  }
  for (const body of [{ notification_ids: "all" }, { notification_ids: [1] }, { notification_ids: Array(501).fill("a") }]) {
    assert.equal((await client.post("/notifications/read", body)).status, 422);
  }
  for (const fields of [
    { type: "", title: "t" },
    { type: "message", title: " " },
    { type: "message", title: "t", payload: [] },
    { type: "m", title: "t", message: 5 },
  ]) {
    assert.equal((await push(client, fields)).status, 422, JSON.stringify(fields));
  }
  assert.equal((await new Client(service).get("/notifications")).status, 401);
});

test("stream: connected first, each new notification to every open stream of its user only, replay after a reconnect", async () => {
  const client = await signedIn("notif-stream");
  const other = await signedIn("notif-stream-other");
  const a = openStream(client);
  const b = openStream(client);
  const c = openStream(other);
  for (const s of [a, b, c]) await s.until((ev) => ev.some((e) => e.event === "connected"));
  assert.equal(a.events[0].event, "connected");

  const pushed = (await push(client, { type: "task_reminder", title: "Stretch", message: "now", payload: { task_id: "t1" } })).data;
  for (const s of [a, b]) await s.until((ev) => notificationsOf(ev).length === 1);
  assert.deepEqual(notificationsOf(a.events)[0], pushed);
  const lastId = a.events.find((e) => e.event === "notification").id;
  assert.match(lastId, /^\d+$/);
  await a.close();

  // Raised while the first stream was away: a reconnect naming the last id it saw gets exactly those.
  const missed = [];
  for (const title of ["one", "two"]) missed.push((await push(client, { type: "message", title })).data.id);
  await b.until((ev) => notificationsOf(ev).length === 3);
  const again = openStream(client, { lastEventId: lastId });
  await again.until((ev) => notificationsOf(ev).length === 2);
  assert.deepEqual(
    notificationsOf(again.events).map((n) => n.id),
    missed,
  );
  const live = (await push(client, { type: "message", title: "three" })).data.id;
  await again.until((ev) => notificationsOf(ev).length === 3);
  assert.equal(notificationsOf(again.events)[2].id, live);

  assert.deepEqual(notificationsOf(c.events), []);
  for (const s of [b, c, again]) await s.close();

  const anonymous = openStream(new Client(service));
  await anonymous.until((ev) => ev.length > 0);
  assert.deepEqual(anonymous.events, [{ event: "status", data: "401" }]);
});

test("stream: one user's open streams are capped", async () => {
  const client = await signedIn("notif-cap");
  const streams = [];
  for (let i = 0; i < 20; i++) streams.push(openStream(client));
  for (const s of streams) await s.until((ev) => ev.some((e) => e.event === "connected"));
  const extra = openStream(client);
  await extra.until((ev) => ev.length > 0);
  assert.deepEqual(extra.events, [{ event: "status", data: "429" }]);
  await streams.pop().close();
  // A closed stream frees its place (once the service has seen the connection end).
  let reopened;
  const deadline = Date.now() + 30000;
  do {
    reopened = openStream(client);
    await reopened.until((ev) => ev.length > 0);
  } while (reopened.events[0].event !== "connected" && Date.now() < deadline);
  assert.equal(reopened.events[0].event, "connected");
  for (const s of [...streams, reopened]) await s.close();
});

async function scheduledTask(client, title, scheduledAt, extra = {}) {
  const task = (await client.post("/tasks", { title })).data;
  const res = await client.patch(`/tasks/${task.id}`, { scheduled_at: scheduledAt, ...extra });
  assert.equal(res.status, 200, res.text);
  return task;
}

test("task reminders: raised once on the stream when the task's time comes; the coming ones listed for a phone", async () => {
  const client = await signedIn("notif-remind");
  const stream = openStream(client);
  await stream.until((ev) => ev.some((e) => e.event === "connected"));
  const soon = await scheduledTask(client, "Water the plants", new Date(Date.now() + 1500).toISOString());
  const later = await scheduledTask(client, "Call the bank", new Date(Date.now() + 3 * 3600e3).toISOString());
  const farAway = await scheduledTask(client, "Dentist", new Date(Date.now() + 100 * 3600e3).toISOString());
  // Completed before its time is set, so no tick can come between the two.
  const done = (await client.post("/tasks", { title: "Already done" })).data;
  await client.post(`/tasks/${done.id}/complete`);
  assert.equal((await client.patch(`/tasks/${done.id}`, { scheduled_at: new Date(Date.now() + 1000).toISOString() })).status, 200);
  // Hours late: the service was not running then, so no reminder is raised now.
  await scheduledTask(client, "Long gone", new Date(Date.now() - 5 * 3600e3).toISOString());

  const native = (await client.get("/notifications/native-reminders?limit=32&horizon_hours=72")).data.reminders;
  assert.deepEqual(
    native.map((r) => r.task_id),
    [soon.id, later.id],
  );
  assert.deepEqual(Object.keys(native[1]).sort(), ["channel", "id", "message", "scheduled_fire_at", "task_id", "title"]);
  assert.equal(native[1].channel, "task-reminder");
  assert.equal((await client.get("/notifications/native-reminders?limit=1")).data.reminders.length, 1);
  assert.ok((await client.get("/notifications/native-reminders?horizon_hours=200")).data.reminders.some((r) => r.task_id === farAway.id));
  assert.equal((await client.get("/notifications/native-reminders?limit=0")).status, 422);

  await stream.until((ev) => notificationsOf(ev).length >= 1);
  // A task due now is raised on a later tick than the first reminder: once it is on the stream, that tick
  // has looked at the plants again (and at the completed task), and raised neither.
  const marker = await scheduledTask(client, "Marker", new Date(Date.now() + 1).toISOString());
  await stream.until((ev) => notificationsOf(ev).some((n) => n.payload?.task_id === marker.id));
  const raised = notificationsOf(stream.events);
  assert.deepEqual(
    raised.map((n) => [n.type, n.title, n.message, n.payload]),
    [
      ["task_reminder", "Water the plants", null, { task_id: soon.id }],
      ["task_reminder", "Marker", null, { task_id: marker.id }],
    ],
  );
  assert.equal((await client.get("/notifications")).data.unread_count, 2);
  await stream.close();
});
