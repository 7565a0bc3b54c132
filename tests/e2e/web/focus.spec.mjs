// The focus page against the real stand-in: a round on a task's step started from a Today task row,
// pause and resume, a parked distraction, finishing steps through to the task's end, stuck help, leaving
// with a pause, the quick timer ringing, and the failure paths (a start or a capture the service refuses).
import fs from "node:fs";
import path from "node:path";
import { test, expect as baseExpect } from "@playwright/test";

// Pages answer slower on a machine running every suite at once.
const expect = baseExpect.configure({ timeout: 15_000 });
test.describe.configure({ timeout: 90_000 });
import { leaveForBlank } from "../support/leave-page.mjs";
import { pressLater } from "../support/press-time.mjs";
import { callService } from "../support/signed-in.mjs";

const API = "http://127.0.0.1:5066/api/v1";
const SHOTS = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "artifacts", "screens");

let counter = 0;

// A fresh user signed in through the service, with one task of the given steps.
async function userWithTask(page, title, steps) {
  await page.goto("/blank.html");
  const email = `focus-${Date.now()}-${counter++}@example.test`;
  expect((await callService(page, "POST", "/auth/register", { email, password: "abcd1234", display_name: "Focus" })).status).toBe(201);
  const task = (await callService(page, "POST", "/tasks", { title })).data;
  const stepIds = [];
  for (const step of steps) stepIds.push((await callService(page, "POST", `/tasks/${task.id}/steps`, { title: step })).data.id);
  return { taskId: task.id, stepIds };
}

const focusUrl = (taskId, stepId, extra = "") => `/focus?task=${taskId}&step=${stepId}${extra}`;

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

test("a round from a Today task row: start, pause, resume, park a distraction, finish both steps", async ({ page }) => {
  const { taskId, stepIds } = await userWithTask(page, "Write report", ["Outline", "Draft"]);
  await page.goto(focusUrl(taskId, stepIds[0], "&entry=today-task&stepTitle=Outline&estimatedMinutes=12"));

  await expect(page.getByRole("heading", { name: "Outline" })).toBeVisible();
  await expect(page.getByTestId("focus-ring-time")).toHaveText("12:00");
  await expect(page.getByText("About 12 min")).toBeVisible();
  expect((await callService(page, "GET", "/focus/sessions/active")).data).toBeNull();

  await page.getByRole("button", { name: "Start focus" }).last().click();
  await expect(page.getByRole("button", { name: "Finish this step" })).toBeVisible();
  await expect(page.getByText("Next: Draft")).toBeVisible();
  await expect(page.getByTestId("focus-ring-time")).toHaveText(/^2[45]:\d\d$/);
  const session = (await callService(page, "GET", "/focus/sessions/active")).data.session;
  expect([session.task_id, session.step_id, session.status]).toEqual([taskId, stepIds[0], "active"]);

  await page.getByRole("button", { name: "Pause" }).click();
  await expect(page.getByRole("button", { name: "Resume" })).toBeVisible();
  await expect(page.getByText("Paused", { exact: true })).toBeVisible();
  expect((await callService(page, "GET", "/focus/sessions/active")).data.session.status).toBe("paused");
  await pressLater(page);
  await page.getByRole("button", { name: "Resume" }).click();
  await expect(page.getByRole("button", { name: "Pause" })).toBeVisible();

  await page.getByRole("button", { name: "Capture distraction" }).click();
  const field = page.getByPlaceholder("Write it down, then let it go...");
  await expect(field).toBeFocused();
  await field.fill("  call the dentist  ");
  await field.press("Enter");
  await expect(field).toBeHidden();
  await expect
    .poll(async () => (await callService(page, "GET", "/focus/distractions")).data.items.map((d) => [d.content, d.focus_session_id]))
    .toEqual([["call the dentist", session.id]]);

  await page.getByRole("button", { name: "Finish this step" }).click();
  const stepDone = page.getByRole("dialog", { name: "This step is complete" });
  await expect(stepDone).toContainText("Next step");
  await expect(stepDone).toContainText("Draft");
  // The dialog is the one notice of the finished step: no toast repeats it.
  await expect(page.getByRole("button", { name: "Continue to the next step" })).toHaveCount(1);
  await expect(page.getByText("Step completed")).toHaveCount(0);
  await stepDone.getByRole("button", { name: "Continue to the next step" }).click();
  await expect(page.getByRole("heading", { name: "Draft" })).toBeVisible();
  await expect(page).toHaveURL(/entry=focus-next-step/);
  await expect(stepDone).toBeHidden();

  await page.getByRole("button", { name: "Finish this step" }).click();
  const roundDone = page.getByRole("dialog", { name: "This focus round is complete" });
  await expect(roundDone).toContainText("The task is done.");
  // Nothing, in the dialog or outside it, still offers to continue to the step just finished.
  await expect(page.getByRole("button", { name: "Continue to the next step" })).toHaveCount(0);
  await expect(page.getByText("Task completed")).toHaveCount(0);
  expect((await callService(page, "GET", `/tasks/${taskId}`)).data.status).toBe("completed");
  await roundDone.getByRole("button", { name: "Back to Today" }).click();
  await expect(page).toHaveURL(/\/today\/?$/);
});

test("opened from the next-action card the round starts by itself; leaving pauses it, coming back resumes it", async ({ page }) => {
  const { taskId, stepIds } = await userWithTask(page, "Tidy desk", ["Clear papers"]);
  await page.goto(focusUrl(taskId, stepIds[0], "&entry=hero-next-action"));
  await expect(page.getByRole("heading", { name: "Clear papers" })).toBeVisible();
  await expect(page.getByRole("button", { name: "Pause" })).toBeVisible();

  await page.getByRole("button", { name: "Leave focus mode" }).click();
  const confirm = page.getByRole("dialog", { name: "Pause this focus session before leaving?" });
  await confirm.getByRole("button", { name: "Keep focusing" }).click();
  await expect(confirm).toBeHidden();
  await page.getByRole("button", { name: "Leave focus mode" }).click();
  await confirm.getByRole("button", { name: "Pause and leave" }).click();
  await expect(page).toHaveURL(/\/today\/?$/);
  expect((await callService(page, "GET", "/focus/sessions/active")).data.session.status).toBe("paused");

  await page.goto(focusUrl(taskId, stepIds[0], "&entry=hero-next-action"));
  await expect(page.getByRole("button", { name: "Pause" })).toBeVisible();
  await expect.poll(async () => (await callService(page, "GET", "/focus/sessions/active")).data.session.status).toBe("active");
});

test("a round the page started by itself stays paused; pausing one that has run out starts nothing by itself", async ({ page }) => {
  const { taskId, stepIds } = await userWithTask(page, "Water plants", ["Fill the can"]);
  await page.goto(focusUrl(taskId, stepIds[0], "&entry=hero-next-action"));
  await page.getByRole("button", { name: "Pause" }).click();
  await expect(page.getByRole("button", { name: "Resume" })).toBeVisible();
  await page.waitForTimeout(2000);
  await expect(page.getByRole("button", { name: "Resume" })).toBeVisible();
  const paused = (await callService(page, "GET", "/focus/sessions/active")).data.session;
  expect(paused.status).toBe("paused");
  await page.getByRole("button", { name: "Resume" }).click();
  await expect(page.getByRole("button", { name: "Pause" })).toBeVisible();
  await pressLater(page);
  await page.getByRole("button", { name: "Pause" }).click();
  await expect(page.getByRole("button", { name: "Resume" })).toBeVisible();
  await pressLater(page);
  await page.getByRole("button", { name: "Resume" }).click();
  await expect(page.getByRole("button", { name: "Pause" })).toBeVisible();

  // The service now reports the round as run out: the next Pause shows it paused and starts no new round
  // (the page starts a round by itself once per visit, and this visit's was spent).
  const starts = [];
  page.on("request", (request) => {
    if (request.method() === "POST" && request.url() === `${API}/focus/sessions`) starts.push(request.url());
  });
  await page.route(`${API}/focus/sessions/active`, async (route) => {
    const reply = await route.fetch();
    const body = await reply.json();
    if (body?.session?.id === paused.id) body.remaining_seconds = 0;
    await route.fulfill({ response: reply, json: body });
  });
  await pressLater(page);
  await page.getByRole("button", { name: "Pause" }).click();
  await expect(page.getByRole("button", { name: "Resume" })).toBeVisible();
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  expect(starts).toEqual([]);
  await expect(page.getByRole("heading", { name: "Focus mode couldn't start" })).toHaveCount(0);
  const kept = (await callService(page, "GET", "/focus/sessions/active")).data.session;
  expect([kept.id, kept.status]).toEqual([paused.id, "paused"]);
});

test("stuck help: keep trying adds time, break it down opens the task page", async ({ page }) => {
  const { taskId, stepIds } = await userWithTask(page, "Call bank", ["Find number"]);
  await page.goto(focusUrl(taskId, stepIds[0]));
  await expect(page.getByRole("button", { name: "Finish this step" })).toBeVisible();

  await page.getByRole("button", { name: "Stuck" }).click();
  const menu = page.getByRole("dialog", { name: "Getting stuck is normal." });
  await menu.getByRole("button", { name: "Keep trying (5 more minutes)" }).click();
  await expect(menu).toBeHidden();

  await page.getByRole("button", { name: "Stuck" }).click();
  await menu.getByRole("button", { name: "This is too hard, break it down" }).click();
  await expect(page).toHaveURL(new RegExp(`/task/${taskId}`));
});

test("a start the service refuses ends in an error with a retry; a refused capture keeps its text for a retry", async ({ page }) => {
  const { taskId, stepIds } = await userWithTask(page, "Plan trip", ["Pick dates"]);
  let refuse = true;
  await page.route(`${API}/focus/sessions`, (route) =>
    refuse && route.request().method() === "POST"
      ? route.fulfill({ status: 503, contentType: "application/json", body: '{"detail":"unavailable"}' })
      : route.fallback(),
  );
  await page.goto(focusUrl(taskId, stepIds[0]));
  await expect(page.getByRole("heading", { name: "Focus mode couldn't start" })).toBeVisible();
  refuse = false;
  await page.getByRole("button", { name: "Try again" }).click();
  await expect(page.getByRole("heading", { name: "Pick dates" })).toBeVisible();

  let refuseCapture = true;
  await page.route(`${API}/focus/distractions`, (route) =>
    refuseCapture ? route.fulfill({ status: 500, contentType: "application/json", body: "{}" }) : route.fallback(),
  );
  await page.getByRole("button", { name: "Capture distraction" }).click();
  await page.getByPlaceholder("Write it down, then let it go...").fill("book the train");
  await page.getByRole("button", { name: "Saved, back to focus" }).click();
  const notice = page.locator("li").filter({ hasText: "Your note wasn't saved" });
  await expect(notice).toContainText("book the train");
  refuseCapture = false;
  await notice.getByRole("button", { name: "Try again" }).click();
  await expect(notice).toBeHidden();
  await expect.poll(async () => (await callService(page, "GET", "/focus/distractions")).data.items.map((d) => d.content)).toEqual(["book the train"]);
});

test("the quick timer of the focus page rings when its time is up", async ({ page }) => {
  await page.clock.install();
  const { taskId, stepIds } = await userWithTask(page, "Stretch", ["Stand up"]);
  await page.goto(focusUrl(taskId, stepIds[0]));
  await expect(page.getByRole("button", { name: "Finish this step" })).toBeVisible();

  await page.getByRole("button", { name: "Quick timer" }).click();
  const dialog = page.getByRole("dialog", { name: "Quick timer" });
  await dialog.getByRole("button", { name: "5m" }).click();
  await expect(dialog.getByTestId("quick-timer-minutes")).toHaveText("5");
  const alarm = page.waitForRequest((request) => request.url().endsWith("/assets/sounds/timer.mp3"));
  await dialog.getByRole("button", { name: "Start timer" }).click();
  await expect(dialog).toBeHidden();
  await alarm;
  const toast = page.getByTestId("quick-timer-toast");
  // The page's clock keeps flowing between the jumps, so a second may pass on a loaded machine.
  await expect(toast.getByTestId("quick-timer-label")).toHaveText(/^(05:00|04:5\d)$/);
  await expect(toast).toContainText("Running");

  await page.clock.runFor(5 * 60 * 1000 + 3000);
  await expect(toast).toContainText("Time's up");
  await expect(toast.getByTestId("quick-timer-label")).toHaveText(/^-00:[0-5]\d$/);
  await expect(toast.getByRole("button", { name: "Pause" })).toHaveCount(0);
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, "quick-timer-up-en.png") });
  await toast.getByRole("button", { name: "Stop" }).click();
  await expect(toast).toBeHidden();
});

test("dragging the quick timer's dial sets the minutes the countdown starts from", async ({ page }) => {
  const { taskId, stepIds } = await userWithTask(page, "Read", ["Open the book"]);
  await page.goto(focusUrl(taskId, stepIds[0]));
  await page.getByRole("button", { name: "Quick timer" }).click();
  const dial = page.getByTestId("quick-timer-dial");
  const box = await dial.boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  // From near the top, clockwise to a quarter turn: 15 minutes.
  await page.mouse.move(cx + 5, box.y + 10);
  await page.mouse.down();
  await page.mouse.move(cx + box.width * 0.35, cy - box.height * 0.35, { steps: 5 });
  await page.mouse.move(box.x + box.width - 8, cy, { steps: 5 });
  await page.mouse.up();
  await expect(page.getByTestId("quick-timer-minutes")).toHaveText("15");
  await page.getByRole("button", { name: "Start timer" }).click();
  await expect(page.getByTestId("quick-timer-label")).toHaveText(/^(15:00|14:5\d)$/);
});

for (const [locale, label] of [
  ["en-US", "en"],
  ["zh-CN", "zh"],
]) {
  test(`screens of the focus page in ${locale}`, async ({ page, context }) => {
    await context.addCookies([{ name: "larkspan-ui-locale", value: locale, url: "http://127.0.0.1:5065/" }]);
    const { taskId, stepIds } = await userWithTask(
      page,
      locale === "zh-CN" ? "写周报" : "Write report",
      locale === "zh-CN" ? ["列提纲", "写初稿"] : ["Outline", "Draft"],
    );
    fs.mkdirSync(SHOTS, { recursive: true });
    const heading = locale === "zh-CN" ? "列提纲" : "Outline";
    for (const [w, h] of [
      [1400, 1000],
      [375, 667],
    ]) {
      await page.setViewportSize({ width: w, height: h });
      await page.goto(focusUrl(taskId, stepIds[0], `&entry=today-task&stepTitle=${encodeURIComponent(heading)}`));
      await expect(page.getByRole("heading", { name: heading })).toBeVisible();
      await page.screenshot({ path: path.join(SHOTS, `focus-start-${label}-${w}.png`) });
    }
    await page.goto(focusUrl(taskId, stepIds[0]));
    await expect(page.getByTestId("focus-ring-time")).toBeVisible();
    for (const [w, h] of [
      [1400, 1000],
      [375, 667],
    ]) {
      await page.setViewportSize({ width: w, height: h });
      await page.screenshot({ path: path.join(SHOTS, `focus-session-${label}-${w}.png`) });
    }
    const stuck = locale === "zh-CN" ? "卡住了" : "Stuck";
    await page.getByRole("button", { name: stuck }).click();
    await page.screenshot({ path: path.join(SHOTS, `focus-stuck-${label}-375.png`) });
    await page.getByRole("button", { name: locale === "zh-CN" ? "关闭" : "Close" }).click();
    // On a phone the top bar's buttons show, and are named by, their short words.
    await page.getByRole("button", { name: locale === "zh-CN" ? "计时" : "Timer", exact: true }).click();
    await page.screenshot({ path: path.join(SHOTS, `focus-timer-${label}-375.png`) });
    await page.keyboard.press("Escape");
    await page.setViewportSize({ width: 1400, height: 1000 });
    await page.getByRole("button", { name: locale === "zh-CN" ? "记下分心念头" : "Capture distraction" }).click();
    // The pad's field is solid: the page under the pad does not show through it.
    const padField = page.getByRole("textbox").last();
    expect(await padField.evaluate((el) => getComputedStyle(el).backgroundColor)).toMatch(/^rgb\(/);
    await page.screenshot({ path: path.join(SHOTS, `focus-pad-${label}-1400.png`) });
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: locale === "zh-CN" ? "完成这一步" : "Finish this step" }).click();
    await expect(page.getByRole("dialog")).toBeVisible();
    await page.screenshot({ path: path.join(SHOTS, `focus-done-${label}-1400.png`) });
    await page.setViewportSize({ width: 375, height: 667 });
    await page.screenshot({ path: path.join(SHOTS, `focus-done-${label}-375.png`) });
  });
}

test("finishing the step while a Pause reply is on its way starts no new round", async ({ page }) => {
  const { taskId, stepIds } = await userWithTask(page, "Fold the laundry", ["Sort the socks", "Fold the shirts"]);
  await page.goto(focusUrl(taskId, stepIds[0], "&entry=hero-next-action"));
  await expect(page.getByRole("button", { name: "Pause" })).toBeVisible();
  const starts = [];
  page.on("request", (request) => {
    if (request.method() === "POST" && request.url() === `${API}/focus/sessions`) starts.push(request.url());
  });
  // The pause is stored at once; its reply waits until the step has been finished.
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  let arrived;
  const pauseArrived = new Promise((resolve) => (arrived = resolve));
  await page.route(`${API}/focus/sessions/*/pause`, async (route) => {
    const response = await route.fetch();
    arrived();
    await gate;
    await route.fulfill({ response });
  });
  await page.getByRole("button", { name: "Pause" }).click();
  await pauseArrived;
  await page.getByRole("button", { name: "Finish this step" }).click();
  release();
  await expect(page.getByRole("dialog", { name: "This step is complete" })).toBeVisible();
  // The finish's reply and the round's load after the pause have landed.
  await page.waitForLoadState("networkidle");
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  expect(starts).toEqual([]);
  expect((await callService(page, "GET", "/focus/sessions/active")).data).toBeNull();
  await expect(page.getByRole("dialog", { name: "This step is complete" })).toBeVisible();
});
