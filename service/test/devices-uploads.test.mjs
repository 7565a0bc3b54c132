import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Client, startService, uniqueEmail } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

async function signedIn() {
  const client = new Client(service);
  await client.register(uniqueEmail("dev"));
  return client;
}

const pairBody = {
  name: "Desk",
  platform: "linux",
  device_family: "desktop",
  client_version: "0.0.16",
  device_fingerprint: "fp-1",
  device_fingerprint_version: 1,
  metadata: { hostname: "desk" },
};

test("devices: pair, list, rename, re-pair and remove, only within the account", async () => {
  const owner = await signedIn();
  const paired = await owner.post("/devices/pair", pairBody);
  assert.equal(paired.status, 201);
  const { device, device_token } = paired.data;
  assert.ok(device_token.length >= 32);
  assert.equal(device.status, "offline");
  assert.deepEqual(device.capability_counts, { skills: 0, mcp_servers: 0 });

  const renamed = await owner.patch(`/devices/${device.id}`, { name: "  Studio " });
  assert.equal(renamed.data.name, "Studio");
  assert.equal(renamed.data.id, device.id);
  assert.equal((await owner.patch(`/devices/${device.id}`, { name: " " })).status, 422);

  const repaired = await owner.post("/devices/pair", { ...pairBody, name: "Desk again" });
  assert.equal(repaired.status, 200);
  assert.equal(repaired.data.device.id, device.id, "same fingerprint, same device");
  assert.notEqual(repaired.data.device_token, device_token);
  const list = (await owner.get("/devices")).data.items;
  assert.deepEqual(
    list.map((d) => [d.id, d.name]),
    [[device.id, "Desk again"]],
  );

  const stranger = await signedIn();
  assert.deepEqual((await stranger.get("/devices")).data, { items: [] });
  for (const [method, path, json] of [
    ["GET", `/devices/${device.id}`],
    ["PATCH", `/devices/${device.id}`, { name: "mine" }],
    ["DELETE", `/devices/${device.id}`],
    ["GET", `/devices/${device.id}/runs`],
  ]) {
    const res = await stranger.request(method, path, { json });
    assert.deepEqual([res.status, res.data.detail], [404, "device_not_found"], `${method} ${path}`);
  }

  assert.equal((await owner.delete(`/devices/${device.id}`)).status, 204);
  assert.deepEqual((await owner.get("/devices")).data, { items: [] });
});

test("device runs: changing kinds wait for approval, decisions apply once", async () => {
  const client = await signedIn();
  const { device } = (await client.post("/devices/pair", pairBody)).data;
  const runs = `/devices/${device.id}/runs`;

  const command = (await client.post(runs, { run_type: "command", request_payload: { command: "ls", args: ["-la"] } })).data;
  assert.equal(command.status, "approval_required");
  assert.deepEqual(command.response_payload.approval, { kind: "command", summary: "ls -la", details: { command: "ls", args: ["-la"] } });
  const read = (await client.post(runs, { run_type: "read_file", request_payload: { path: "/tmp/x" } })).data;
  assert.equal(read.status, "queued");
  const note = (await client.post(runs, { run_type: "show_notification", request_payload: { title: "Hi" } })).data;
  assert.equal((await client.post(runs, { run_type: "format_disk" })).status, 422);

  const approved = await client.post(`${runs}/${command.id}/approval`, { decision: "approve" });
  assert.equal(approved.data.status, "queued");
  const denied = await client.post(`${runs}/${note.id}/approval`, { decision: "deny" });
  assert.equal(denied.data.status, "canceled");
  assert.ok(denied.data.completed_at);
  const twice = await client.post(`${runs}/${command.id}/approval`, { decision: "deny" });
  assert.deepEqual([twice.status, twice.data.detail], [409, "run_not_awaiting_approval"]);
  assert.equal((await client.post(`${runs}/${read.id}/approval`, { decision: "maybe" })).status, 422);

  assert.deepEqual((await client.get(`${runs}/${command.id}`)).data.status, "queued");
  const listed = (await client.get(`${runs}?limit=2`)).data.items;
  assert.deepEqual(
    listed.map((r) => r.id),
    [note.id, read.id],
    "newest first, limited",
  );
  assert.equal((await client.get(`${runs}?limit=0`)).status, 422);
});

test("uploads: stored files are reachable only through a valid, unexpired signed address", async () => {
  const owner = await signedIn();
  const form = new FormData();
  form.append("file", new Blob(["picture bytes"], { type: "image/png" }), "../../etc/My Avatar.png");
  const stored = await owner.request("POST", "/uploads/store", { body: form, csrf: false });
  assert.equal(stored.status, 201);
  assert.equal(stored.data.filename, "My_Avatar.png", "the name cannot climb out of the store");
  assert.match(stored.data.file_path, /^uploads\/[^/]+\/[^/]+\/My_Avatar\.png$/);

  const noFile = new FormData();
  noFile.append("other", "x");
  assert.equal((await owner.request("POST", "/uploads/store", { body: noFile, csrf: false })).data.detail, "missing_file");

  const presigned = await owner.get(`/uploads/presign?file_path=${encodeURIComponent(stored.data.file_path)}&expires_hours=1&filename=avatar`);
  assert.equal(presigned.status, 200);
  const url = new URL(presigned.data.url);
  assert.equal(url.origin, service.base);
  const fetched = await fetch(url);
  assert.equal(fetched.status, 200, "no session needed");
  assert.equal(fetched.headers.get("content-type"), "image/png");
  assert.equal(fetched.headers.get("content-security-policy"), "sandbox");
  assert.equal(await fetched.text(), "picture bytes");

  const tampered = new URL(url);
  tampered.searchParams.set("expires", String(Number(url.searchParams.get("expires")) + 3600));
  assert.equal((await fetch(tampered)).status, 403);
  const renamed = new URL(url);
  renamed.searchParams.set("filename", "other");
  assert.equal((await fetch(renamed)).status, 403);

  const stranger = await signedIn();
  const foreign = await stranger.get(`/uploads/presign?file_path=${encodeURIComponent(stored.data.file_path)}`);
  assert.deepEqual([foreign.status, foreign.data.detail], [404, "file_not_found"]);
  for (const hours of ["0", "-1", "1000", "soon"]) {
    const res = await owner.get(`/uploads/presign?file_path=${encodeURIComponent(stored.data.file_path)}&expires_hours=${hours}`);
    assert.equal(res.status, 422, hours);
  }
});

test("devices: the local agent pairs with the user's session as a bearer token, checked and never borrowed", async () => {
  const owner = await signedIn();
  const sessionId = owner.cookie("larkspan_session");
  const pair = (headers, body = { name: "Agent desk", device_fingerprint: "fp-bearer", device_fingerprint_version: "v1" }) =>
    fetch(`${service.api}/devices/pair`, { method: "POST", headers: { "Content-Type": "application/json", ...headers }, body: JSON.stringify(body) });

  const paired = await pair({ Authorization: `Bearer ${sessionId}` });
  assert.equal(paired.status, 201);
  const { device, device_token } = await paired.json();
  assert.equal(device.device_fingerprint_version, "v1");
  assert.ok(device_token.length >= 32);
  assert.deepEqual(
    (await owner.get("/devices")).data.items.map((d) => d.id),
    [device.id],
  );

  for (const headers of [{ Authorization: "Bearer not-a-session" }, { Authorization: "Basic abc" }, { Authorization: `Bearer ${sessionId}x` }]) {
    const refused = await pair(headers);
    assert.equal(refused.status, 401, JSON.stringify(headers));
    assert.equal((await refused.json()).detail, "invalid_token");
  }
  // A wrong bearer does not fall back to a valid cookie, and the header opens no other route.
  assert.equal((await pair({ Authorization: "Bearer nope", Cookie: `larkspan_session=${sessionId}` })).status, 401);
  const listed = await fetch(`${service.api}/devices`, { headers: { Authorization: `Bearer ${sessionId}` } });
  assert.equal(listed.status, 401);

  // Once the session ends its token pairs nothing.
  await owner.post("/auth/logout", {});
  assert.equal((await pair({ Authorization: `Bearer ${sessionId}` })).status, 401);
});

test("uploads: a download left early closes its file, and a file that cannot be read cuts its reply short", async () => {
  const owner = await signedIn();
  const form = new FormData();
  form.append("file", new Blob([Buffer.alloc(8 * 1024 * 1024, 97)], { type: "application/octet-stream" }), "big.bin");
  const stored = await owner.request("POST", "/uploads/store", { body: form });
  assert.equal(stored.status, 201);
  const { url } = (await owner.get(`/uploads/presign?file_path=${encodeURIComponent(stored.data.file_path)}`)).data;
  const file = path.join(service.dataDir, stored.data.file_path);
  const openOnFile = () =>
    fs.readdirSync(`/proc/${service.pid}/fd`).filter((fd) => {
      try {
        return fs.readlinkSync(`/proc/${service.pid}/fd/${fd}`) === file;
      } catch {
        return false;
      }
    }).length;

  for (let i = 0; i < 5; i++) {
    const controller = new AbortController();
    const res = await fetch(url, { signal: controller.signal });
    await res.body.getReader().read();
    controller.abort();
  }
  const deadline = Date.now() + 30000;
  while (openOnFile() > 0 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(openOnFile(), 0, "every download left early closed the file");

  // The stored file turns into something that cannot be read: the reply ends at once, and only it.
  fs.rmSync(file);
  fs.mkdirSync(file);
  await assert.rejects(
    fetch(url, { signal: AbortSignal.timeout(5000) }).then((res) => res.text()),
    (error) => error.name !== "TimeoutError",
  );
  assert.equal((await owner.get("/auth/me")).status, 200);
  assert.doesNotMatch(service.log(), /uncaught/);
});
