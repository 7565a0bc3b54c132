// The companion pages in Chromium with its fake camera and microphone against the stand-in: a session
// linked to a task hears the user, speaks the scripted reply, samples the camera, ends with its summary
// and opens in the review; a restored session, queued events after a failed save, a microphone or a
// camera that cannot start, a camera pressed twice, and the older workspace.
import fs from "node:fs";
import path from "node:path";
import { test, expect as baseExpect } from "@playwright/test";
import { FAKE_MEDIA } from "../support/fake-media.mjs";
import { leaveForBlank } from "../support/leave-page.mjs";
import { callService, registerFresh, seed } from "../support/signed-in.mjs";

// Pages answer slower on a machine running every suite at once.
const expect = baseExpect.configure({ timeout: 20_000 });
const SHOTS = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "artifacts", "screens");

test.use(FAKE_MEDIA);

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

const detailOf = async (page, id) => (await callService(page, "GET", `/companion/sessions/${id}/linked-messages?include_all=true`)).data;
const activeSession = async (page) => (await callService(page, "GET", "/companion/sessions/active")).data;

test("a session linked to a task: the user is heard, the reply is spoken, the camera is sampled, the end summary opens in the review", async ({ page }) => {
  test.setTimeout(120_000);
  await registerFresh(page, "companion");
  const task = await seed(page, "POST", "/tasks", { title: "Write the report" });
  // The fake microphone's sound plays in a loop: a busy machine may hear it more than once before the
  // microphone is stopped, and each time the user says the same.
  await seed(page, "PUT", "/dev/voice/transcripts", { transcripts: Array(20).fill("先写提纲") });

  await page.goto(`/companion?task=${task.id}`);
  await expect(page.getByText("已进入陪伴模式，并关联当前任务")).toBeVisible();
  await expect(page.locator("main[data-channel]")).toHaveAttribute("data-channel", "ready");
  const session = await activeSession(page);
  expect([session.related_task_id, session.source_page, session.mode]).toEqual([task.id, "today", "interactive"]);

  await page.getByRole("button", { name: "开启麦克风" }).click();
  await expect(page.getByRole("button", { name: "停止麦克风" })).toBeVisible();
  const feed = page.getByTestId("companion-feed");
  await expect(feed.locator("li", { hasText: "识别到新的互动语音" }).first()).toContainText("先写提纲");
  await expect(feed.locator("li[data-kind=assistant]").first()).toContainText("收到：先写提纲。我们先做下一小步吧。");
  // The reply's sentences went to speech synthesis once each, in order (a second hearing speaks after them).
  await expect
    .poll(async () => (await callService(page, "GET", "/dev/voice/tts")).data.spoken.slice(0, 2))
    .toEqual(["收到：先写提纲。", "我们先做下一小步吧。"]);
  await page.getByRole("button", { name: "停止麦克风" }).click();

  await page.getByRole("tab", { name: /事件记录/ }).click();
  await expect(page.getByTestId("companion-records")).toContainText("用户表达");
  await page.getByRole("tab", { name: /感知流/ }).click();

  await page.getByRole("button", { name: "开启视觉" }).click();
  await expect(page.getByTestId("companion-preview")).toBeVisible();
  await expect.poll(async () => (await detailOf(page, session.id)).stats.total_frame_count, { timeout: 20_000 }).toBeGreaterThan(0);
  const frame = (await detailOf(page, session.id)).events.find((e) => e.event_type === "frame_observation");
  expect(frame.content).toMatch(/^sampled \d+x\d+ jpeg$/);
  expect(frame.payload_json).not.toHaveProperty("data_base64");

  await page.getByRole("button", { name: "分心捕捉" }).click();
  await page.getByPlaceholder("Write it down, then let it go...").fill("回复邮件");
  await page.keyboard.press("Enter");
  await expect(feed.locator("li", { hasText: "已捕捉分心念头" })).toContainText("回复邮件");

  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, "companion-1400-zh.png") });

  await page.getByRole("button", { name: "结束陪伴" }).click();
  await expect(page).toHaveURL(/\/today\/?$/);
  const ended = await detailOf(page, session.id);
  expect(ended.session.ended_at).not.toBeNull();
  const summary = ended.summaries.find((s) => s.summary_type === "final");
  expect(summary.content.split("\n")[0]).toBe("这次陪伴围绕当前任务进行。");
  expect(summary.content).toContain("你刚才说：先写提纲");
  expect(summary.content).toContain("还记录了一个分心念头：回复邮件");
  expect(summary.payload_json.distraction_count).toBe(1);
  const kinds = ended.events.map((e) => `${e.event_type}/${e.source}`);
  for (const kind of ["status/system", "status/microphone", "transcript/microphone", "note/assistant", "note/system", "note/user", "status/camera"])
    expect(kinds).toContain(kind);

  await page.goto(`/review/companion/${session.id}?back=%2Freview`);
  await expect(page.getByRole("heading", { name: "Companion session detail" })).toBeVisible();
  await expect(page.getByText(`Related task ${task.id.slice(0, 8)}`)).toBeVisible();
  await expect(page.getByTestId("final-summary")).toContainText("这次陪伴围绕当前任务进行。");
  await expect(page.getByText("User intent").first()).toBeVisible();
  await expect(page.getByTestId("event-timeline")).toContainText("先写提纲");
  await page.screenshot({ path: path.join(SHOTS, "companion-review-1400-en.png"), fullPage: true });
  await page.getByRole("button", { name: "Back to weekly review" }).click();
  await expect(page).toHaveURL(/\/review\/?$/);
});

test("a restored record-only session is adopted without a report, and an event whose save failed goes out with the next one", async ({ page }) => {
  await registerFresh(page, "companion-restore");
  const s = await seed(page, "POST", "/companion/sessions", { mode: "record_only", source_page: "standalone" });
  await seed(page, "POST", `/companion/sessions/${s.id}/events`, {
    event_type: "transcript",
    source: "microphone",
    content: "上次说到这里",
    payload_json: null,
  });
  await seed(page, "POST", `/companion/sessions/${s.id}/events`, {
    event_type: "note",
    source: "system",
    content: "先回到提纲",
    payload_json: { category: "live_note_delta", record_type: "next_step", title: "下一步" },
  });

  await page.goto("/companion");
  await expect(page.getByText("已恢复之前的陪伴会话")).toBeVisible();
  await expect(page.getByRole("radio", { name: "记录模式" })).toHaveAttribute("aria-checked", "true");
  const feed = page.getByTestId("companion-feed");
  await expect(feed.locator("li", { hasText: "上次说到这里" })).toContainText("语音片段");
  await expect(feed.locator("li", { hasText: "上次说到这里" })).not.toContainText("历史");
  await page.getByRole("tab", { name: /事件记录/ }).click();
  await expect(page.getByTestId("companion-records")).toContainText("先回到提纲");
  await page.getByRole("tab", { name: /感知流/ }).click();
  expect((await detailOf(page, s.id)).events.filter((e) => e.event_type === "mode_change")).toEqual([]);

  // The first save fails; the next save sends it first, in order.
  let refused = false;
  await page.route(`**/companion/sessions/${s.id}/events`, async (route) => {
    if (!refused && route.request().method() === "POST") {
      refused = true;
      return route.fulfill({ status: 503, contentType: "application/json", body: JSON.stringify({ detail: "service_unavailable" }) });
    }
    return route.continue();
  });
  for (const text of ["买牛奶", "回电话"]) {
    await page.getByRole("button", { name: "分心捕捉" }).click();
    await page.getByPlaceholder("Write it down, then let it go...").fill(text);
    await page.keyboard.press("Enter");
    if (text === "买牛奶") await expect(page.getByTestId("companion-status")).toContainText("service_unavailable");
  }
  await expect
    .poll(async () => (await detailOf(page, s.id)).events.filter((e) => e.payload_json?.category === "distraction_capture").map((e) => e.content))
    .toEqual(["买牛奶", "回电话"]);
});

// The engine's own words for a missing or refused microphone are not shown; the catalog's are.
for (const [name, raw, shown] of [
  ["NotAllowedError", "Permission denied", "Access to the microphone was refused. Allow it and try again."],
  ["NotFoundError", "Requested device not found", "No microphone was found. Connect one and try again."],
]) {
  test(`a microphone that cannot start (${name}) is reported in the catalog's words and recorded as off`, async ({ page }) => {
    await page.addInitScript(
      ([message, errorName]) => {
        navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException(message, errorName));
      },
      [raw, name],
    );
    await registerFresh(page, "companion-mic");
    await page.goto("/companion");
    await expect(page.locator("main[data-channel]")).toHaveAttribute("data-channel", "ready");
    const s = await activeSession(page);
    await page.getByRole("button", { name: "开启麦克风" }).click();
    await expect(page.getByTestId("companion-feed").locator("li", { hasText: "语音输入异常" })).toContainText(shown);
    await expect(page.getByTestId("companion-feed")).not.toContainText(raw);
    await expect(page.getByRole("button", { name: "开启麦克风" })).toBeEnabled();
    await expect
      .poll(async () => (await detailOf(page, s.id)).events.filter((e) => e.source === "microphone").map((e) => [e.content, e.payload_json]))
      .toEqual([["麦克风已关闭", { recording: false }]]);
    expect((await detailOf(page, s.id)).events.find((e) => e.payload_json?.subsystem === "voice")?.content).toBe(shown);
    await expect(page.getByTestId("companion-feed")).not.toContainText("麦克风已开启");
  });
}

// The missing microphone's text follows the interface's language, in a wide window and on a phone.
for (const [locale, label, shown] of [
  ["en-US", "en", "No microphone was found. Connect one and try again."],
  ["zh-CN", "zh", "未找到麦克风，请连接后重试。"],
]) {
  test(`screens of a missing microphone in ${locale}`, async ({ page }) => {
    await page.addInitScript(() => {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException("Requested device not found", "NotFoundError"));
    });
    await registerFresh(page, `companion-mic-${label}`, { locale });
    fs.mkdirSync(SHOTS, { recursive: true });
    for (const [width, height] of [
      [1400, 1000],
      [375, 667],
    ]) {
      await page.setViewportSize({ width, height });
      await page.goto("/companion");
      await expect(page.locator("main[data-channel]")).toHaveAttribute("data-channel", "ready");
      await page.getByRole("button", { name: "开启麦克风" }).click();
      const failure = page.getByTestId("companion-feed").locator("li", { hasText: "语音输入异常" }).first();
      await expect(failure).toContainText(shown);
      await failure.scrollIntoViewIfNeeded();
      await page.screenshot({ path: path.join(SHOTS, `companion-microphone-missing-${width}-${label}.png`) });
    }
  });
}

// A camera that is missing or refused says so in the interface's language where its preview would be,
// and stays off; screens in a wide window and on a phone.
for (const [locale, label, name, shown] of [
  ["en-US", "en", "NotFoundError", "No camera was found. Connect one and try again."],
  ["zh-CN", "zh", "NotFoundError", "未找到摄像头，请连接后重试。"],
  ["en-US", "en", "NotAllowedError", "Access to the camera was refused. Allow it and try again."],
]) {
  test(`a camera that cannot start (${name}) is named in ${locale}`, async ({ page }) => {
    await page.addInitScript((errorName) => {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException("Requested device not found", errorName));
    }, name);
    await registerFresh(page, `companion-camera-${label}`, { locale });
    fs.mkdirSync(SHOTS, { recursive: true });
    for (const [width, height] of [
      [1400, 1000],
      [375, 667],
    ]) {
      await page.setViewportSize({ width, height });
      await page.goto("/companion");
      await expect(page.locator("main[data-channel]")).toHaveAttribute("data-channel", "ready");
      await page.getByRole("button", { name: "开启视觉" }).click();
      await expect(page.getByRole("alert").filter({ hasText: shown })).toBeVisible();
      await expect(page.getByRole("button", { name: "开启视觉" })).toHaveAttribute("aria-pressed", "false");
      await expect(page.locator("main")).not.toContainText("摄像头已开启");
      if (name === "NotFoundError") await page.screenshot({ path: path.join(SHOTS, `companion-camera-missing-${width}-${label}.png`) });
    }
  });
}

test("the camera starts once however quickly it is pressed, and turning it off stops every track the page opened", async ({ page }) => {
  await page.addInitScript(() => {
    const ask = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    const opened = { asked: 0, answered: 0, tracks: [] };
    window.__camera = opened;
    // A camera that takes its time to start, as real ones do, so a second press lands while it starts.
    navigator.mediaDevices.getUserMedia = async (constraints) => {
      opened.asked += 1;
      await new Promise((resolve) => setTimeout(resolve, 500));
      const stream = await ask(constraints);
      opened.tracks.push(...stream.getTracks());
      opened.answered += 1;
      return stream;
    };
  });
  await registerFresh(page, "companion-camera");
  await page.goto("/companion");
  await expect(page.locator("main[data-channel]")).toHaveAttribute("data-channel", "ready");

  await page.getByRole("button", { name: "开启视觉" }).dblclick();
  await expect(page.getByRole("button", { name: "关闭视觉" })).toBeEnabled();
  await page.getByRole("button", { name: "关闭视觉" }).click();
  await expect(page.getByRole("button", { name: "开启视觉" })).toBeEnabled();
  const camera = () => page.evaluate(() => ({ ...window.__camera, tracks: window.__camera.tracks.map((t) => t.readyState) }));
  await expect
    .poll(async () => {
      const c = await camera();
      return c.asked === c.answered;
    })
    .toBe(true);
  expect((await camera()).tracks).toEqual(["ended"]);
  const feed = page.getByTestId("companion-feed");
  await expect(feed.locator("li", { hasText: "摄像头已开启" })).toHaveCount(1);
  await expect(feed.locator("li", { hasText: "摄像头已关闭" })).toHaveCount(1);
});

test("a session that cannot be opened shows the service's message", async ({ page }) => {
  await registerFresh(page, "companion-fail");
  await page.route("**/api/v1/companion/sessions", (route) =>
    route.request().method() === "POST"
      ? route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ detail: "companion_unavailable" }) })
      : route.continue(),
  );
  await page.goto("/companion");
  await expect(page.getByTestId("companion-status")).toHaveText("companion_unavailable");
  await expect(page.getByTestId("companion-feed").locator("li", { hasText: "陪伴会话同步失败" })).toContainText("companion_unavailable");
});

test("the review shows a load failure with Retry, then the session", async ({ page }) => {
  await registerFresh(page, "companion-review");
  const s = await seed(page, "POST", "/companion/sessions", { mode: "interactive", source_page: "focus" });
  await seed(page, "POST", `/companion/sessions/${s.id}/end`, { summary_content: "Calm and steady" });
  let fail = true;
  await page.route("**/linked-messages?include_all=true", (route) => (fail ? route.fulfill({ status: 500, body: "{}" }) : route.continue()));
  await page.goto(`/review/companion/${s.id}`);
  await expect(page.getByText("Couldn't load companion review detail. Please try again.")).toBeVisible();
  fail = false;
  await page.getByRole("button", { name: "Retry" }).click();
  await expect(page.getByTestId("final-summary")).toHaveText("Calm and steady");
  await expect(page.getByText("Focus", { exact: true })).toBeVisible();
  await expect(page.getByText("There is no event timeline to display yet.")).toBeVisible();
  const other = await page.context().newPage();
  await registerFresh(other, "companion-review-other");
  await other.goto(`/review/companion/${s.id}`);
  await expect(other.getByText("Couldn't load companion review detail. Please try again.")).toBeVisible();
  await leaveForBlank(other);
  await other.close();
});

test("the older workspace: chat replies linked to the session, frames sent as metadata only, record mode, the end summary", async ({ page }) => {
  test.setTimeout(120_000);
  await page.setViewportSize({ width: 1400, height: 1000 });
  await registerFresh(page, "companion-bak");
  const sent = [];
  page.on("websocket", (ws) => {
    if (ws.url().endsWith("/companion/ws")) ws.on("framesent", (frame) => sent.push(JSON.parse(String(frame.payload))));
  });
  // Whatever the looped sound is heard as, the user says the same.
  await seed(page, "PUT", "/dev/voice/transcripts", { transcripts: Array(20).fill("整理桌面") });
  await page.goto("/companion-bak");
  await expect(page.getByRole("heading", { name: "一起在场，一起推进" })).toBeVisible();
  await expect(page.getByTestId("workspace-status")).toHaveText("连接正常 · 采集 0 帧 · 已同步");
  const s = await activeSession(page);

  // The running summary's place spins only while the user is heard, and the summary ends the wait.
  const pending = page.getByTestId("running-summary-pending");
  await expect(pending).toHaveText("正在聆听并整理你的思绪...");
  await expect(pending.locator(".animate-spin")).toHaveCount(0);
  await page.getByRole("button", { name: "开启麦克风" }).click();
  await expect(page.getByTestId("running-summary")).toHaveText(/^已听到 [1-9]\d* 段语音，最近一段：整理桌面$/);
  await expect(pending).toHaveCount(0);
  await page.getByRole("button", { name: "停止聆听" }).click();
  await expect(page.getByTestId("companion-feed").locator("li", { hasText: "陪伴模式已开启" })).toContainText(`已创建 session ${s.id.slice(0, 8)}`);

  await page.getByRole("textbox", { name: "Message" }).fill("What should I do first?");
  await page.getByRole("button", { name: "Send" }).click();
  const linked = page.getByTestId("linked-messages");
  await expect(linked.locator("li")).toHaveCount(2);
  await expect(linked.locator("li", { hasText: "上下文消息" })).toContainText("What should I do first?");
  await expect(linked.locator("li", { hasText: "后续回复" })).toContainText("AI");
  const detail = await detailOf(page, s.id);
  expect(detail.message_links.map((l) => l.relation_type).sort()).toEqual(["context", "followup"]);
  expect(detail.events.find((e) => e.payload_json?.channel === "quick_chat_panel")?.source).toBe("assistant");
  expect(sent.find((m) => m.type === "note" && m.channel === "quick_chat_panel")).toBeDefined();

  await page.getByRole("button", { name: "开启视觉" }).click();
  await expect(page.getByTestId("companion-feed").locator("li", { hasText: "已采样当前画面" })).toContainText("第一版只上传元数据事件，不保存原视频。", {
    timeout: 20_000,
  });
  await expect(page.getByTestId("workspace-status")).toContainText("采集 1 帧");
  const frame = sent.find((m) => m.type === "frame_sample");
  expect(Object.keys(frame.frame).sort()).toEqual(["encoding", "height", "mime_type", "note", "timestamp_ms", "width"]);
  expect(sent.some((m) => m.type === "camera_state")).toBe(false);
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, "companion-bak-1400-zh.png") });

  await page.getByRole("radio", { name: "记录模式" }).click();
  await expect(page.getByText("安静记录中")).toBeVisible();
  await expect(page.getByRole("textbox", { name: "Message" })).toHaveCount(0);
  await expect(page.getByTestId("companion-feed").locator("li", { hasText: "已切换到记录模式" })).toBeVisible();

  await page.getByRole("button", { name: "结束陪伴" }).click();
  await expect(page).toHaveURL(/\/today\/?$/);
  const ended = await detailOf(page, s.id);
  const summary = ended.summaries.find((x) => x.summary_type === "final").content.split("\n");
  expect(summary.slice(0, 2)).toEqual(["模式：记录模式", "关联任务：无"]);
  expect(summary[3]).toBe("采样画面帧数：1");
  expect(ended.session.mode).toBe("record_only");
});

test("leaving the workspace for Today ends its task-linked session with the summary", async ({ page }) => {
  await registerFresh(page, "companion-leave");
  const task = await seed(page, "POST", "/tasks", { title: "Tidy the desk" });
  await page.goto(`/companion-bak?task=${task.id}`);
  await expect(page.getByTestId("companion-feed").locator("li", { hasText: "陪伴模式已开启" })).toContainText(`已关联 Today 任务 ${task.id}`);
  await expect(page.getByTestId("workspace-status")).toHaveText("连接正常 · 采集 0 帧 · 已同步");
  const s = await activeSession(page);
  await page.getByRole("link", { name: "返回 Today" }).click();
  await expect(page).toHaveURL(/\/today\/?$/);
  await expect.poll(async () => (await detailOf(page, s.id)).session.ended_at).not.toBeNull();
  const summary = (await detailOf(page, s.id)).summaries.find((x) => x.summary_type === "final").content;
  expect(summary.split("\n").slice(0, 2)).toEqual(["模式：互动模式", `关联任务：${task.id}`]);
});
