import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import Database from "better-sqlite3";
import { Client, startService, uniqueEmail } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

async function signedIn(headers) {
  const client = new Client(service);
  await client.csrf();
  const res = await client.post("/auth/register", { email: uniqueEmail("settings"), password: "abcd1234", display_name: "Sam" }, { headers });
  assert.equal(res.status, 201);
  return client;
}

test("preferences start from defaults in the request's locale and round-trip through PATCH", async () => {
  const client = await signedIn({ "x-quorve-ui-locale": "fr-FR" });
  const initial = (await client.get("/settings/preferences", { headers: { "x-quorve-ui-locale": "fr-FR" } })).data;
  assert.equal(initial.ui_locale, "fr-FR");
  assert.equal(initial.content_locale, "fr-FR");
  assert.equal(initial.notification_enabled, true);
  assert.equal(initial.today_entry_view_preference, "starter");
  assert.equal(initial.focus_duration_minutes, 25);
  assert.deepEqual(initial.local_enabled_capability_packs, []);

  const patch = { ui_locale: "zh-CN", content_locale: "zh-CN", notification_enabled: false, focus_duration_minutes: 45 };
  const updated = await client.patch("/settings/preferences", patch);
  assert.equal(updated.status, 200);
  assert.deepEqual(updated.data, { ...initial, ...patch });
  // A later request in another locale does not change what is stored.
  const again = await client.get("/settings/preferences", { headers: { "x-quorve-ui-locale": "es-ES" } });
  assert.deepEqual(again.data, updated.data);
  const page = (await client.get("/settings")).data;
  assert.deepEqual(page.settings, updated.data);
  assert.equal(page.account.display_name, "Sam");
  assert.equal(page.account.sync_status, "synced");
  assert.equal(typeof page.app_version, "string");
});

test("preferences reject bad values and unknown fields, changing nothing", async () => {
  const client = await signedIn();
  const before = (await client.get("/settings/preferences")).data;
  const cases = [
    [{ ui_locale: "de-DE" }, "ui_locale"],
    [{ notification_enabled: "false" }, "notification_enabled"],
    [{ focus_duration_minutes: "25" }, "focus_duration_minutes"],
    [{ focus_duration_minutes: 0 }, "focus_duration_minutes"],
    [{ today_entry_view_preference: "list" }, "today_entry_view_preference"],
    [{ local_enabled_capability_packs: ["a", " "] }, "local_enabled_capability_packs"],
    [{ timezone: "Mars/Olympus" }, "timezone"],
    [{ reminder_style: "gentle", favourite_colour: "blue" }, "favourite_colour"],
  ];
  for (const [patch, field] of cases) {
    const res = await client.patch("/settings/preferences", patch);
    assert.deepEqual([res.status, res.data], [422, { detail: "validation_failed", field }], JSON.stringify(patch));
  }
  assert.deepEqual((await client.get("/settings/preferences")).data, before);
});

test("preferences survive a restart of the service", async () => {
  const first = await startService([], { keepData: true });
  const client = new Client(first);
  await client.register(uniqueEmail("restart"));
  await client.patch("/settings/preferences", { ui_locale: "es-ES", content_locale: "es-ES" });
  await first.stop();
  const second = await startService([], { dataDir: first.dataDir });
  try {
    client.service = second;
    const prefs = await client.get("/settings/preferences");
    assert.equal(prefs.status, 200, "session kept");
    assert.equal(prefs.data.ui_locale, "es-ES");
  } finally {
    await second.stop();
  }
});

test("personalisation tracks the missing core fields and the compiled background", async () => {
  const client = await signedIn();
  const initial = (await client.get("/settings/personalization")).data;
  assert.equal(initial.setup_completed, false);
  assert.deepEqual(initial.missing_core_fields, ["assistant_name", "assistant_personality", "action_tendency", "preferred_user_address"]);
  assert.match(initial.suggested_template, /^Assistant name: \nCall me: /);
  // The template follows the interface language the user chose.
  assert.equal((await client.patch("/settings/preferences", { ui_locale: "zh-CN" })).status, 200);
  assert.match((await client.get("/settings/personalization")).data.suggested_template, /^助手名字：\n怎么称呼我：/);
  assert.equal((await client.patch("/settings/preferences", { ui_locale: "en-US" })).status, 200);
  assert.match(initial.compiled_user_background, /Sam/);

  const partial = await client.patch("/settings/personalization", { assistant_name: " Lark ", action_tendency: "gentle" });
  assert.equal(partial.data.assistant_name, "Lark");
  assert.deepEqual(partial.data.missing_core_fields, ["assistant_personality", "preferred_user_address"]);

  const full = await client.patch("/settings/personalization", {
    assistant_name: "Lark",
    assistant_personality: "calm",
    action_tendency: "proactive",
    preferred_user_address: "Sam",
    user_background: "I work nights.",
  });
  assert.equal(full.data.setup_completed, true);
  assert.equal(full.data.background_is_user_edited, true);

  const cleared = await client.patch("/settings/personalization", { assistant_name: "" });
  assert.equal(cleared.data.assistant_name, null, "empty text counts as none");
  assert.deepEqual(cleared.data.missing_core_fields, ["assistant_name"]);

  const reset = await client.patch("/settings/personalization", { reset_user_background_to_compiled: true });
  assert.equal(reset.data.user_background, reset.data.compiled_user_background);
  assert.equal(reset.data.background_is_user_edited, false);

  const bad = await client.patch("/settings/personalization", { action_tendency: "pushy" });
  assert.deepEqual([bad.status, bad.data.field], [422, "action_tendency"]);
});

test("account edits, export and deletion", async () => {
  const client = await signedIn();
  const email = (await client.get("/auth/me")).data.user.email;
  const renamed = await client.patch("/settings/account", { display_name: "  Samira ", avatar_url: "https://example.test/a.png" });
  assert.equal(renamed.data.display_name, "Samira");
  assert.equal((await client.get("/auth/me")).data.user.display_name, "Samira");

  // A media path must be one of the user's own uploads.
  const foreign = await client.patch("/settings/account", { avatar_url: "uploads/someone/else/a.png" });
  assert.deepEqual([foreign.status, foreign.data.field], [422, "avatar_url"]);
  const form = new FormData();
  form.append("file", new Blob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" }), "me.png");
  const stored = await client.request("POST", "/uploads/store", { body: form, csrf: false });
  const own = await client.patch("/settings/account", { avatar_url: stored.data.file_path });
  assert.equal(own.data.avatar_url, stored.data.file_path);

  const exported = await client.post("/settings/export", {});
  assert.equal(exported.data.account.email, email);
  assert.equal(exported.data.settings.ui_locale, "en-US");

  const deleted = await client.delete("/settings/account", { headers: { "x-quorve-ui-locale": "zh-CN" } });
  assert.equal(deleted.status, 200);
  assert.equal(deleted.data.message, "你的账号及其数据已删除。");
  assert.equal((await client.get("/auth/me")).status, 401);
  const login = await client.post("/auth/login", { identifier: email, password: "abcd1234" });
  assert.equal(login.status, 401);
});

test("onboarding: survey, completion and the demonstration's breakdown", async () => {
  const client = await signedIn();
  assert.equal((await client.get("/onboarding/status")).data.onboarding_completed, false);
  assert.equal((await client.get("/onboarding/survey")).status, 404);

  const answers = { q_start_difficulty: 2, q_next_step_unclear: null, q_time_blindness: 3, q_easy_distraction: 0, q_forgetfulness: 1 };
  const first = await client.post("/onboarding/survey", { answers, notification_enabled: false, completed_demo: false });
  const second = await client.post("/onboarding/survey", { answers: { ...answers, q_next_step_unclear: 1 }, notification_enabled: true, completed_demo: true });
  assert.equal(second.data.id, first.data.id, "one survey per account");
  const read = (await client.get("/onboarding/survey")).data;
  assert.deepEqual(read.answers, { ...answers, q_next_step_unclear: 1 });
  assert.equal(read.completed_demo, true);

  for (const bad of [{ answers: { q_start_difficulty: 4 } }, { answers: { q_unknown: 1 } }, { answers: {}, completed_demo: "yes" }]) {
    assert.equal((await client.post("/onboarding/survey", bad)).status, 422, JSON.stringify(bad));
  }
  assert.equal((await client.post("/onboarding/complete", { survey_id: "not-mine" })).status, 404);

  const done = await client.post("/onboarding/complete", { survey_id: first.data.id });
  assert.equal(done.data.onboarding_completed, true);
  assert.equal((await client.get("/onboarding/status")).data.onboarding_completed, true);
  assert.equal((await client.get("/auth/me")).data.user.onboarding_completed, true);

  const decomposed = await client.post("/onboarding/task-decompose", { title: "  weekly report " }, { headers: { "x-quorve-content-locale": "zh-CN" } });
  const { task } = decomposed.data;
  assert.equal(task.title, "weekly report");
  assert.equal(task.steps.filter((s) => s.is_mva).length, 1);
  assert.equal(task.steps.find((s) => s.is_mva).id, task.mva_step_id);
  assert.deepEqual(
    task.steps.map((s) => s.order),
    [1, 2, 3, 4],
  );
  assert.match(task.steps[0].title, /weekly report/);
  assert.match(task.steps[0].title, /[\u4e00-\u9fff]/);
  assert.equal((await client.post("/onboarding/task-decompose", { title: "   " })).status, 422);
});

// Every text cell of every table that mentions the value, as "table.column".
function mentions(dataDir, value) {
  const db = new Database(path.join(dataDir, "service.sqlite3"), { readonly: true, fileMustExist: true });
  try {
    const found = [];
    const tables = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'").pluck().all();
    for (const table of tables) {
      for (const { name } of db.prepare("SELECT name FROM pragma_table_info(?)").all(table)) {
        const hit = db.prepare(`SELECT 1 FROM "${table}" WHERE instr(CAST("${name}" AS TEXT), ?) > 0 LIMIT 1`).get(value);
        if (hit) found.push(`${table}.${name}`);
      }
    }
    return found;
  } finally {
    db.close();
  }
}

test("deleting the account leaves nothing of the user in the database or the upload folder, and spares others", async () => {
  const other = await signedIn();
  const otherId = (await other.get("/auth/me")).data.user.id;
  await other.patch("/settings/preferences", { reminder_style: "gentle" });

  const client = await signedIn();
  const me = (await client.get("/auth/me")).data.user;
  await client.patch("/settings/preferences", { focus_duration_minutes: 45 });
  await client.patch("/settings/personalization", { assistant_name: "Pip", user_background: "likes mornings" });
  const form = new FormData();
  form.append("file", new Blob([new Uint8Array([137, 80, 78, 71])], { type: "image/png" }), "me.png");
  const stored = await client.request("POST", "/uploads/store", { body: form, csrf: false });
  assert.equal(stored.status, 201);
  await client.patch("/settings/account", { avatar_url: stored.data.file_path });
  // A row kept on purpose when a user goes (the help-resource log) must still lose this user's entries.
  assert.equal((await client.post("/crisis/log?resource_clicked=hotline", {})).status < 300, true);
  assert.ok(mentions(service.dataDir, me.id).length > 3);
  assert.ok(fs.existsSync(path.join(service.dataDir, "uploads", me.id)));

  const deleted = await client.delete("/settings/account");
  assert.equal(deleted.status, 200);
  assert.deepEqual(mentions(service.dataDir, me.id), []);
  assert.deepEqual(mentions(service.dataDir, me.email), []);
  assert.equal(fs.existsSync(path.join(service.dataDir, "uploads", me.id)), false);

  assert.ok(mentions(service.dataDir, otherId).includes("users.id"));
  assert.equal((await other.get("/settings/preferences")).data.reminder_style, "gentle");
});
