import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startService, signedIn as signedInAs } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

const signedIn = (tag) => signedInAs(service, tag);

test("journeys: create with a starting stage, stages, stage tasks, records and the derived figures", async () => {
  const client = await signedIn("journey");
  const created = await client.post("/journeys", {
    title: "  Run 5k ",
    target_outcome: "Three runs a week",
    category: "fitness",
    generate_initial_stage: true,
  });
  assert.equal(created.status, 200, created.text);
  const journey = created.data;
  assert.equal(journey.title, "Run 5k");
  assert.deepEqual(
    journey.stages.map((s) => [s.status, s.order_index]),
    [["active", 0]],
  );

  const second = await client.post(`/journeys/${journey.id}/stages`, { title: "Build pace", target_end_at: "2026-04-19T09:30" });
  assert.equal(second.status, 200, second.text);
  const stageId = journey.stages[0].id;
  const action = (await client.post(`/journeys/stages/${stageId}/tasks`, { title: "Buy shoes", task_type: "action", must_do_today: true })).data;
  const checkin = (await client.post(`/journeys/stages/${stageId}/tasks`, { title: "Weekly run", task_type: "checkin", estimated_minutes: 30 })).data;

  // The stage tasks are ordinary tasks carrying their journey and stage.
  const task = (await client.get(`/tasks/${checkin.id}`)).data;
  assert.deepEqual(
    [task.task_type, task.journey_id, task.journey_title, task.stage_id, task.estimated_minutes],
    ["checkin", journey.id, "Run 5k", stageId, 30],
  );

  let list = (await client.get("/journeys")).data;
  assert.deepEqual(list.stats, { active_count: 1, risk_count: 0, pending_checkin_count: 1, paused_count: 0 });
  assert.deepEqual(
    [list.journeys[0].pending_task_count, list.journeys[0].pending_checkin_count, list.journeys[0].progress_percent, list.journeys[0].risk_level],
    [1, 1, 0, "medium"],
  );

  const rec = await client.post(`/tasks/${checkin.id}/records`, { result_status: "completed", numeric_value: 5.2, text_value: " felt good " });
  assert.equal(rec.status, 200, rec.text);
  await client.post(`/tasks/${checkin.id}/records`, { result_status: "partial", numeric_value: null, text_value: null });
  const records = (await client.get(`/tasks/${checkin.id}/records?limit=8`)).data;
  assert.deepEqual(
    records.map((r) => [r.result_status, r.numeric_value, r.text_value]),
    [
      ["partial", null, null],
      ["completed", 5.2, "felt good"],
    ],
  );
  assert.equal((await client.get(`/tasks/${checkin.id}/records?limit=1`)).data.length, 1);

  await client.post(`/tasks/${action.id}/complete`, {});
  list = (await client.get("/journeys")).data;
  const summary = list.journeys[0];
  assert.deepEqual([summary.pending_task_count, summary.pending_checkin_count, summary.progress_percent, summary.risk_level], [0, 0, 100, "low"]);
  assert.equal(summary.current_stage.title, journey.stages[0].title);

  const detail = (await client.get(`/journeys/${journey.id}`)).data;
  assert.equal(detail.stages[0].tasks.find((t) => t.id === checkin.id).latest_record_summary, "partial");
  assert.deepEqual(
    detail.stages.map((s) => s.status),
    ["active", "upcoming"],
  );

  // Setting the second stage active leaves the first one waiting; completing keeps the other statuses.
  await client.patch(`/journeys/stages/${second.data.id}`, { status: "active" });
  assert.deepEqual(
    (await client.get(`/journeys/${journey.id}`)).data.stages.map((s) => s.status),
    ["paused", "active"],
  );

  await client.post(`/journeys/${journey.id}/status`, { status: "paused" });
  assert.deepEqual((await client.get("/journeys")).data.stats, { active_count: 0, risk_count: 0, pending_checkin_count: 0, paused_count: 1 });
});

test("journeys: bad input is refused and another user's journey, stage and task are not found", async () => {
  const owner = await signedIn("journey-owner");
  const other = await signedIn("journey-other");
  const journey = (await owner.post("/journeys", { title: "Thesis", category: null, generate_initial_stage: false })).data;
  assert.deepEqual(journey.stages, []);
  const stage = (await owner.post(`/journeys/${journey.id}/stages`, { title: "Outline" })).data;
  const task = (await owner.post(`/journeys/stages/${stage.id}/tasks`, { title: "Draft", task_type: "checkin" })).data;

  for (const [method, path, body] of [
    ["post", "/journeys", { title: "   " }],
    ["post", "/journeys", { title: "x", category: "sport" }],
    ["post", "/journeys", { title: "x".repeat(201) }],
    ["post", `/journeys/${journey.id}/status`, { status: "archived" }],
    ["post", `/journeys/${journey.id}/stages`, { title: "x", target_end_at: "tomorrow" }],
    ["patch", `/journeys/stages/${stage.id}`, { status: "done" }],
    ["post", `/journeys/stages/${stage.id}/tasks`, { title: "x", task_type: "habit" }],
    ["post", `/journeys/stages/${stage.id}/tasks`, { title: "x", estimated_minutes: "20" }],
    ["post", `/tasks/${task.id}/records`, { result_status: "won" }],
    ["post", `/tasks/${task.id}/records`, { result_status: "completed", numeric_value: "3" }],
    ["get", `/tasks/${task.id}/records?limit=0`],
    ["get", `/tasks/${task.id}/records?limit=101`],
  ]) {
    const res = await owner[method](path, body);
    assert.equal(res.status, 422, `${method} ${path} ${JSON.stringify(body)}: ${res.text}`);
  }

  for (const [method, path, body] of [
    ["get", `/journeys/${journey.id}`],
    ["patch", `/journeys/${journey.id}`, { title: "mine" }],
    ["post", `/journeys/${journey.id}/status`, { status: "paused" }],
    ["post", `/journeys/${journey.id}/stages`, { title: "mine" }],
    ["patch", `/journeys/stages/${stage.id}`, { status: "completed" }],
    ["post", `/journeys/stages/${stage.id}/tasks`, { title: "mine" }],
    ["get", `/tasks/${task.id}/records`],
    ["post", `/tasks/${task.id}/records`, { result_status: "completed" }],
  ]) {
    const res = await other[method](path, body);
    assert.equal(res.status, 404, `${method} ${path}: ${res.text}`);
  }
  assert.deepEqual((await other.get("/journeys")).data.journeys, []);
  assert.equal((await owner.get(`/journeys/${journey.id}`)).data.stages[0].title, "Outline");
});

test("review: the week's figures come from the stored focus rounds, records and journeys", async () => {
  const client = await signedIn("review");
  const empty = (await client.get("/review/weekly")).data;
  assert.equal(empty.focus_trend.daily_data.length, 7);
  assert.deepEqual(
    empty.focus_trend.daily_data.map((d) => d.day_of_week),
    ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"],
  );
  assert.equal(empty.total_focus_hours, 0);
  assert.deepEqual(empty.new_achievements, []);
  assert.equal(empty.achievements.filter((a) => a.is_unlocked).length, 0);
  assert.equal((await client.get("/review/journeys/weekly")).data.has_data, false);

  const journey = (await client.post("/journeys", { title: "Read", category: "learning", generate_initial_stage: true })).data;
  const task = (await client.post(`/journeys/stages/${journey.stages[0].id}/tasks`, { title: "Chapter", task_type: "checkin" })).data;
  await client.post(`/tasks/${task.id}/records`, { result_status: "completed" });

  // The unlock is raised on the notification stream's store as it happens.
  const notes = (await client.get("/notifications")).data;
  const unlock = (notes.items ?? notes.notifications ?? notes).find((n) => n.type === "achievement_unlocked");
  assert.equal(unlock.payload.achievement.id, "first_record");
  assert.equal(unlock.payload.achievement.is_unlocked, true);
  const week = (await client.get("/review/weekly")).data;
  assert.deepEqual(
    week.new_achievements.map((a) => a.id),
    ["first_record"],
  );
  const unlocked = week.achievements.find((a) => a.id === "first_record");
  assert.deepEqual([unlocked.is_unlocked, unlocked.progress, unlocked.target, typeof unlocked.unlocked_at], [true, 1, 1, "string"]);
  assert.equal(week.trait_radar.record_count, 10);
  assert.ok(week.highlights.some((h) => h.id === "records"));
  // A reveal is handed out once.
  assert.deepEqual((await client.get("/review/weekly")).data.new_achievements, []);
  assert.deepEqual((await client.get("/review/weekly?week_offset=1")).data.trait_radar.record_count, 0);

  const review = (await client.get("/review/journeys/weekly?week_offset=0")).data;
  assert.equal(review.has_data, true);
  assert.deepEqual(review.stats, { active_journeys: 1, active_stages: 1, risk_journeys: 0, checkin_completion_rate: 1 });
  const entry = review.journeys[0];
  assert.deepEqual(entry.trend_points.at(-1), {
    week_start: entry.trend_points.at(-1).week_start,
    action_completed_count: 0,
    checkin_completed_count: 1,
    checkin_total_count: 1,
  });
  assert.equal(entry.latest_record_age_days, 0);

  const applied = await client.post("/review/strategy-suggestions/apply", { strategy_ids: [week.strategy_suggestions[0].id] });
  assert.equal(applied.status, 200, applied.text);
  assert.equal((await client.get("/review/weekly")).data.strategy_suggestions.find((s) => s.id === week.strategy_suggestions[0].id).is_applied, true);
  for (const body of [{ strategy_ids: ["nope"] }, { strategy_ids: "two_minute_start" }, {}]) {
    assert.equal((await client.post("/review/strategy-suggestions/apply", body)).status, 422);
  }
  // A companion session finished this week appears with its final summary; another user's does not.
  const session = (await client.post("/companion/sessions", { mode: "interactive", source_page: "today" })).data;
  // The live notes it kept give its signal counts and its trajectory; other events do not count.
  const note = (record_type, title, content = "noted") =>
    client.post(`/companion/sessions/${session.id}/events`, {
      event_type: "note",
      source: "system",
      content,
      payload_json: { category: "live_note_delta", record_type, title },
    });
  for (const [type, title, content] of [
    ["trajectory_segment", "Warm-up"],
    ["progress_signal", "Typed"],
    ["attention_shift", "Looked away"],
    ["friction_signal", "Stuck"],
    ["progress_signal", "Typed more"],
    ["trajectory_segment", " ", "Deep work"],
  ]) {
    assert.equal((await note(type, title, content)).status, 200);
  }
  await client.post(`/companion/sessions/${session.id}/events`, {
    event_type: "transcript",
    source: "user",
    content: "progress_signal",
    payload_json: { record_type: "progress_signal" },
  });
  await client.post(`/companion/sessions/${session.id}/end`, { summary_content: "Wrote the intro" });
  const other = await signedIn("review-other");
  const foreign = (await other.post("/companion/sessions", { mode: "record_only", source_page: "today" })).data;
  await other.post(`/companion/sessions/${foreign.id}/end`, { summary_content: "Not yours" });
  const digests = (await client.get("/review/weekly")).data.companion_sessions;
  assert.deepEqual(
    digests.map((d) => [d.session_id, d.mode, d.final_summary]),
    [[session.id, "interactive", "Wrote the intro"]],
  );
  const [digest] = digests;
  assert.deepEqual(
    [
      digest.focus_arc,
      digest.progress_signal_count,
      digest.friction_signal_count,
      digest.attention_shift_count,
      digest.trajectory_segments.map((t) => t.title),
    ],
    ["Warm-up -> Deep work", 2, 1, 1, ["Warm-up", "Deep work"]],
  );
  for (const q of ["-1", "1.5", "53", "x"]) assert.equal((await client.get(`/review/weekly?week_offset=${q}`)).status, 422);
});
