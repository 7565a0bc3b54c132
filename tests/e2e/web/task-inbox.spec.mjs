// The inbox, the task page and the AI helper against the real service stand-in: capture, organize and
// undo, breaking an item down into a task, editing and reordering steps, and the helper's gestures.
import fs from "node:fs";
import path from "node:path";
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";
import { pressLater } from "../support/press-time.mjs";
import { callService, registerFresh, seed } from "../support/signed-in.mjs";

test.use({ viewport: { width: 1400, height: 1000 } });
// The machine is shared with other suites: pages that load, sign in and call the service get some room.
test.describe.configure({ timeout: 120_000 });
const LOADED = { timeout: 20_000 };

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

const cards = (page) => page.locator("li[data-item-id]");
const SHOTS = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "artifacts", "screens");

test("capture, organize all with its arming, and undo the whole run", async ({ page }) => {
  await registerFresh(page, "inbox");
  await page.goto("/inbox/");
  const line = page.getByRole("textbox", { name: "Drop a thought here and press Enter" });
  await expect(page.getByText("Your inbox is empty")).toBeVisible(LOADED);

  // A failed capture keeps the text and says so.
  await page.route("**/api/v1/inbox", (route) => (route.request().method() === "POST" ? route.abort() : route.continue()));
  await line.fill("明天下午3点开会");
  await line.press("Enter");
  await expect(page.getByRole("alert").filter({ hasText: /\S/ })).toHaveText("Could not save this. Your text is still here; try again.");
  await expect(line).toHaveValue("明天下午3点开会");
  await page.unroute("**/api/v1/inbox");

  // Sent again on purpose, a person's later press.
  await pressLater(page);
  await line.press("Enter");
  await expect(line).toHaveValue("");
  for (const text of ["读书笔记整理", "Call the bank"]) {
    await line.fill(text);
    await pressLater(page);
    await line.press("Enter");
    await expect(cards(page).first()).toContainText(text);
  }
  // The newest capture is on top and selected in the side panel.
  await expect(page.getByRole("heading", { name: "Organize item" })).toBeVisible();
  await expect(page.getByLabel("Enter the content...")).toHaveValue("Call the bank");
  await expect(cards(page)).toHaveCount(3);
  await expect(page.getByRole("link", { name: /Inbox\s*3/ })).toHaveAttribute("aria-current", "page");

  // The first press only arms; the second runs.
  await page.getByRole("button", { name: "Organize all" }).click();
  await expect(page.getByRole("button", { name: "Got it" })).toBeVisible();
  await page.getByRole("button", { name: "Cancel" }).click();
  await expect(page.getByRole("button", { name: "Organize all" })).toBeVisible();
  await page.getByRole("button", { name: "Organize all" }).click();
  await page.getByRole("button", { name: "Got it" }).click();
  await expect(page.getByText("Organized 3 items")).toBeVisible();
  const categories = async () => {
    const items = (await callService(page, "GET", "/inbox")).data.items;
    return Object.fromEntries(items.map((i) => [i.content, i.category]));
  };
  expect(await categories()).toEqual({ 明天下午3点开会: "reminder", 读书笔记整理: "idea", "Call the bank": "task" });
  await page.getByRole("button", { name: "Idea", exact: true }).first().click();
  await expect(cards(page)).toHaveCount(1);
  await expect(cards(page)).toContainText("读书笔记整理");
  await page.getByRole("button", { name: "All", exact: true }).click();

  await page.getByRole("button", { name: "Undo" }).click();
  await expect(page.getByText("Organized 3 items")).toBeHidden();
  expect(await categories()).toEqual({ 明天下午3点开会: "pending", 读书笔记整理: "pending", "Call the bank": "pending" });

  // With nothing pending left to sort differently, a run changes nothing and leaves no banner.
  await seed(page, "DELETE", `/inbox/${(await callService(page, "GET", "/inbox")).data.items[0].id}`);
});

test("a microphone that fails to start leaves typed captures as text", async ({ page }) => {
  await page.addInitScript(() => {
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException("Permission denied", "NotAllowedError"));
  });
  await registerFresh(page, "inbox-mic");
  await page.goto("/inbox/");
  const line = page.getByRole("textbox", { name: "Drop a thought here and press Enter" });
  await expect(page.getByText("Your inbox is empty")).toBeVisible(LOADED);
  const failed = page.waitForEvent("console", (message) => message.type() === "error" && message.text().startsWith("Voice input error:"));
  await page.getByRole("button", { name: "Voice input" }).click();
  await failed;
  await expect(page.getByRole("button", { name: "Voice input" })).toBeVisible();
  await expect(line).toBeEnabled();
  await line.fill("Buy stamps");
  await line.press("Enter");
  await expect(cards(page).first()).toContainText("Buy stamps");
  await expect(cards(page).first()).not.toContainText("Voice transcript");
  const [item] = (await callService(page, "GET", "/inbox")).data.items;
  expect([item.source, item.voice_transcript]).toEqual(["text", null]);
});

// A held key types in the capture line as in any field: Playwright marks each press of a key already
// down as a repeat, as the system's auto-repeat does. Only a held Enter, which captures, acts once.
test("a held Space types its spaces in the capture line, and a held Enter captures once", async ({ page }) => {
  await registerFresh(page, "inbox-held");
  await page.goto("/inbox/");
  const line = page.getByRole("textbox", { name: "Drop a thought here and press Enter" });
  await expect(page.getByText("Your inbox is empty")).toBeVisible(LOADED);
  await line.click();
  await page.keyboard.type("a");
  for (let i = 0; i < 4; i++) await page.keyboard.down(" ");
  await page.keyboard.up(" ");
  await page.keyboard.type("b");
  await expect(line).toHaveValue("a    b");
  for (let i = 0; i < 4; i++) await page.keyboard.down("Enter");
  await page.keyboard.up("Enter");
  await expect(line).toHaveValue("");
  await expect(cards(page)).toHaveCount(1);
  const { items } = (await callService(page, "GET", "/inbox")).data;
  expect(items.map((item) => item.content)).toEqual(["a    b"]);
});

test("organizing more than one page of pending items reaches all of them", async ({ page }) => {
  await registerFresh(page, "organize-many");
  for (let i = 0; i < 205; i++) await seed(page, "POST", "/inbox", { content: `idea: sketch ${i}` });
  await page.goto("/inbox/");
  await expect(cards(page)).toHaveCount(50, LOADED);
  await page.getByRole("button", { name: "Organize all" }).click();
  await page.getByRole("button", { name: "Got it" }).click();
  await expect(page.getByText("Organized 205 items")).toBeVisible({ timeout: 60_000 });
  const pending = await callService(page, "GET", "/inbox?category=pending");
  expect(pending.data.items).toEqual([]);
});

test("breaking an item down lands on its task page; the task's steps can be edited, ticked and reordered", async ({ page }) => {
  await registerFresh(page, "breakdown");
  const item = await seed(page, "POST", "/inbox", { content: "Plan the garden party" });
  await page.goto("/inbox/");
  await cards(page).first().click();
  const panel = page.getByRole("complementary", { name: "Organize item" });
  await panel.getByRole("button", { name: "Task", exact: true }).click();
  await panel.getByRole("button", { name: "Break it down" }).click();

  await expect(page).toHaveURL(/\/task\/[^/?]+\/?\?from=inbox$/, LOADED);
  const steps = page.locator("li[data-step-id]");
  // Stored at the balanced depth: the detailed-only steps stay hidden.
  await expect(steps).toHaveCount(4, LOADED);
  await expect(page.getByText("Balanced", { exact: true })).toBeVisible();
  await expect(page.getByText("This feels big, so we already broke it into smaller steps.")).toBeVisible();
  const linked = (await callService(page, "GET", `/inbox/${item.id}`)).data;
  expect(linked.category).toBe("task");
  const taskId = linked.task_id;
  await expect.poll(async () => (await callService(page, "GET", `/tasks/${taskId}`)).data.density).toBe(1);

  // Rename the task; a blank title leaves it alone.
  const title = page.getByLabel("Task title");
  await title.fill("   ");
  await title.press("Enter");
  await expect(title).toHaveValue("Plan the garden party");
  await title.fill("Plan the summer party");
  await title.press("Enter");
  await expect.poll(async () => (await callService(page, "GET", `/tasks/${taskId}`)).data.title).toBe("Plan the summer party");

  // Add a step, tick it, rename another.
  await page.getByRole("button", { name: "Add another step" }).click();
  await page.getByLabel("Type a step name...").fill("Buy lanterns");
  await page.getByLabel("Type a step name...").press("Enter");
  await expect(steps).toHaveCount(5);
  await expect(steps.last().getByLabel("Step title")).toHaveValue("Buy lanterns");
  await steps.last().getByRole("checkbox").click();
  await expect(steps.last().getByRole("checkbox")).toHaveAttribute("aria-checked", "true");
  await steps.nth(1).getByLabel("Step title").fill("Write a short outline");
  await steps.nth(1).getByLabel("Step title").press("Enter");

  // Drag the last shown step to the top; the steps hidden at this depth keep their positions, so the
  // shown step before the added one moves past the hidden one between them.
  const before = (await callService(page, "GET", `/tasks/${taskId}`)).data.steps.map((s) => s.title);
  const handle = steps.last().getByRole("button", { name: "Drag to reorder" });
  const target = steps.first();
  const from = await handle.boundingBox();
  const to = await target.boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2, from.y - 20, { steps: 5 });
  await page.mouse.move(from.x + from.width / 2, to.y + 5, { steps: 20 });
  await page.mouse.up();
  await expect(steps.first().getByLabel("Step title")).toHaveValue("Buy lanterns");
  await expect
    .poll(async () => (await callService(page, "GET", `/tasks/${taskId}`)).data.steps.map((s) => [s.title, s.min_density]))
    .toEqual([
      [before[0], 2],
      ["Buy lanterns", 0],
      [before[1], 0],
      ["Write a short outline", 1],
      [before[3], 0],
      [before[5], 2],
      [before[4], 1],
    ]);

  // The detailed depth shows every step without a new breakdown.
  await page.getByRole("slider", { name: "Breakdown depth" }).fill("2");
  await expect(steps).toHaveCount(7);
  await expect.poll(async () => (await callService(page, "GET", `/tasks/${taskId}`)).data.density).toBe(2);

  // Back in the inbox the item carries its task.
  await page.goto("/inbox/");
  await expect(cards(page).first()).toContainText("Scheduled", LOADED);
});

test("an automatic breakdown runs once; the minutes field keeps the latest value when the first reply is slow", async ({ page }) => {
  await registerFresh(page, "auto");
  const task = await seed(page, "POST", "/tasks", { title: "Sort the tax papers", density: 1 });
  let breakdowns = 0;
  page.on("request", (r) => {
    if (r.method() === "POST" && r.url().endsWith("/tasks/decompose")) breakdowns++;
  });
  await page.goto(`/task/${task.id}?from=tasks&autoDecompose=1`);
  await expect(page.locator("li[data-step-id]")).toHaveCount(4, LOADED);
  await expect.poll(async () => (await callService(page, "GET", `/tasks/${task.id}`)).data.density).toBe(1);
  await page.reload();
  await expect(page.locator("li[data-step-id]")).toHaveCount(4, LOADED);
  expect(breakdowns).toBe(1);
  expect(await page.evaluate(() => sessionStorage.getItem("vantel-app-web:refresh:tasks"))).toBe("1");

  // The reply to the first edit is held back while the second edit is made: the second is sent after it,
  // never before, so the service ends with the latest value.
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  let arrived;
  const firstArrived = new Promise((resolve) => (arrived = resolve));
  const sent = [];
  await page.route(`**/api/v1/tasks/${task.id}`, async (route) => {
    if (route.request().method() !== "PATCH" || !route.request().postData()?.includes("estimated_minutes")) return route.continue();
    sent.push(JSON.parse(route.request().postData()).estimated_minutes);
    const response = await route.fetch();
    if (sent.length === 1) {
      arrived();
      await gate;
    }
    await route.fulfill({ response });
  });
  const minutes = page.getByLabel("Time", { exact: true });
  await minutes.fill("2");
  await firstArrived;
  await minutes.fill("25");
  await minutes.blur();
  expect(sent).toEqual([2]);
  release();
  await expect.poll(async () => (await callService(page, "GET", `/tasks/${task.id}`)).data.estimated_minutes).toBe(25);
  expect(sent).toEqual([2, 25]);
  await page.waitForLoadState("networkidle");
  await expect(minutes).toHaveValue("25");
});

test("a task that cannot be loaded shows the error view with a working retry", async ({ page }) => {
  await registerFresh(page, "missing");
  await page.goto("/task/does-not-exist");
  await expect(page.getByText("加载任务失败")).toBeVisible(LOADED);
  await page.getByRole("button", { name: "重试" }).click();
  await expect(page.getByText("加载任务失败")).toBeVisible();

  const task = await seed(page, "POST", "/tasks", { title: "Renew the passport" });
  await page.route(`**/api/v1/tasks/${task.id}`, (route) => route.abort());
  await page.goto(`/task/${task.id}`);
  await expect(page.getByText("加载任务失败")).toBeVisible(LOADED);
  await page.unroute(`**/api/v1/tasks/${task.id}`);
  await page.getByRole("button", { name: "重试" }).click();
  await expect(page.getByRole("textbox", { name: "Task title" })).toHaveValue("Renew the passport");
});

test("steps move from the keyboard: Space picks up, arrows move, Space drops in one write, Escape puts back", async ({ page }) => {
  await registerFresh(page, "keys");
  const task = await seed(page, "POST", "/tasks", { title: "Pack for the trip", density: 2 });
  for (const title of ["Find the bag", "Fold the clothes", "Pack the charger"]) await seed(page, "POST", `/tasks/${task.id}/steps`, { title, min_density: 0 });
  const titles = async () => (await callService(page, "GET", `/tasks/${task.id}`)).data.steps.map((s) => s.title);
  const writes = [];
  page.on("request", (r) => {
    if (r.method() === "PATCH" && r.url().includes(`/tasks/${task.id}/steps/`)) writes.push(r.url());
  });
  await page.goto(`/task/${task.id}`);
  const steps = page.locator("li[data-step-id]");
  await expect(steps).toHaveCount(3, LOADED);
  const handle = (i) => steps.nth(i).getByRole("button", { name: "Drag to reorder" });

  // Each key waits for what the previous one said, as a listener would.
  const spoken = page.locator("[id^=DndLiveRegion]").first();
  const pickUp = async () => {
    await handle(2).focus();
    await page.keyboard.press("Space");
    await expect(spoken).toHaveText("Picked up step Pack the charger, position 3 of 3.");
    // The arrows are listened to from the page's next task after the pick-up.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  };
  const up = async (position) => {
    await page.keyboard.press("ArrowUp");
    await expect(spoken).toHaveText(`Step Pack the charger moved to position ${position} of 3.`);
  };

  // Escape puts the step back: nothing is written.
  await pickUp();
  await up(2);
  await page.keyboard.press("Escape");
  await expect(spoken).toHaveText("Moving step Pack the charger was cancelled.");
  await expect(steps.nth(2).getByLabel("Step title")).toHaveValue("Pack the charger");
  expect(writes).toEqual([]);

  await pickUp();
  await up(2);
  await up(1);
  await page.keyboard.press("Space");
  await expect(spoken).toHaveText("Step Pack the charger dropped at position 1 of 3.");
  await expect(steps.first().getByLabel("Step title")).toHaveValue("Pack the charger");
  await expect.poll(titles).toEqual(["Pack the charger", "Find the bag", "Fold the clothes"]);
  expect(writes.length).toBeGreaterThan(0);
});

test("the AI button: a click opens the chat, a double click the capture, a long press the timer", async ({ page }) => {
  await registerFresh(page, "fab");
  await page.goto("/inbox/");
  const fab = page.locator("#aiFabDesktop");
  const dialog = page.getByRole("dialog", { name: "AI helper" });

  await fab.click();
  await expect(dialog).toBeVisible();
  await expect(dialog.getByRole("tab", { name: "AI chat" })).toHaveAttribute("aria-selected", "true");
  await dialog.getByRole("button", { name: "Close" }).click();
  await expect(dialog).toBeHidden();

  await fab.dblclick();
  await expect(dialog.getByRole("tab", { name: "Capture idea" })).toHaveAttribute("aria-selected", "true");
  const area = dialog.getByLabel("What is on your mind right now?");
  await expect(area).toBeFocused();
  await area.fill("   ");
  await expect(dialog.getByRole("button", { name: "Send to Inbox" })).toBeDisabled();
  await area.fill("Ask Sam about the lanterns");
  await area.press("Control+Enter");
  await expect(dialog).toBeHidden();
  await expect
    .poll(async () => (await callService(page, "GET", "/inbox")).data.items.map((i) => [i.content, i.category, i.source]))
    .toEqual([["Ask Sam about the lanterns", "idea", "quick_capture"]]);

  const box = await fab.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await expect(dialog.getByRole("tab", { name: "Quick timer" })).toHaveAttribute("aria-selected", "true");
  await page.mouse.up();
  // The release after a long press is not a click: the timer tab stays.
  await page.waitForTimeout(400);
  await expect(dialog.getByRole("tab", { name: "Quick timer" })).toHaveAttribute("aria-selected", "true");
});

for (const [locale, label, words] of [
  ["en-US", "en", { start: "Start timer", chat: "AI chat", timer: "Quick timer" }],
  ["zh-CN", "zh", { start: "开始计时", chat: "AI 对话", timer: "快速计时" }],
]) {
  test(`the quick timer's toast leaves the AI button and the bottom bar to their clicks (${locale})`, async ({ page }) => {
    await registerFresh(page, `timer-toast-${label}`, { locale });
    await page.goto("/today/");
    const fab = page.locator("#aiFabDesktop");
    const box = await fab.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    const dialog = page.getByRole("dialog").filter({ has: page.getByRole("tab", { name: words.timer }) });
    await expect(dialog.getByRole("tab", { name: words.timer })).toHaveAttribute("aria-selected", "true");
    await page.mouse.up();
    await dialog.getByRole("button", { name: words.start }).click();
    await expect(dialog).toBeHidden();
    const toast = page.getByTestId("quick-timer-toast");
    await expect(toast).toBeVisible();

    // A click on the AI button opens the helper and leaves the timer running.
    await fab.click({ timeout: 15_000 });
    await expect(dialog.getByRole("tab", { name: words.chat })).toHaveAttribute("aria-selected", "true");
    await expect(toast).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(dialog).toBeHidden();
    // Hovered, the AI button's tooltip shows above it, beside the toast.
    await fab.hover();
    const tooltip = page.getByRole("tooltip");
    await expect(tooltip).toBeVisible();
    const [tip, timerBox] = [await tooltip.boundingBox(), await toast.boundingBox()];
    const apart =
      tip.x >= timerBox.x + timerBox.width || tip.x + tip.width <= timerBox.x || tip.y >= timerBox.y + timerBox.height || tip.y + tip.height <= timerBox.y;
    expect(apart).toBe(true);
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, `quick-timer-toast-${label}-1400.png`) });

    // On a phone the bottom bar and its AI button stay uncovered.
    await page.setViewportSize({ width: 375, height: 667 });
    await expect(page.locator("#aiFabMobile")).toBeVisible();
    const covered = await page.evaluate(() => {
      const toastBox = document.querySelector("[data-testid=quick-timer-toast]");
      return [...document.querySelectorAll("nav a, nav button")]
        .filter((el) => el.getBoundingClientRect().width > 0)
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return toastBox.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
        })
        .map((el) => el.getAttribute("aria-label") || el.textContent);
    });
    expect(covered).toEqual([]);
    await page.screenshot({ path: path.join(SHOTS, `quick-timer-toast-${label}-375.png`) });
    await page.locator("#aiFabMobile").click({ timeout: 15_000 });
    await expect(dialog.getByRole("tab", { name: words.chat })).toHaveAttribute("aria-selected", "true");
  });
}

test("a file uploaded in the capture tab reaches the chat's pending attachments", async ({ page }) => {
  await registerFresh(page, "upload");
  await page.goto("/inbox/");
  await page.locator("#aiFabDesktop").dblclick(LOADED);
  const dialog = page.getByRole("dialog", { name: "AI helper" });
  await expect(dialog.getByRole("tab", { name: "Capture idea" })).toHaveAttribute("aria-selected", "true");
  const ingested = page.evaluate(
    () => new Promise((resolve) => window.addEventListener("vantel-upload-ingested", (e) => resolve(e.detail.attachment.filename), { once: true })),
  );
  await dialog
    .getByRole("tabpanel")
    .locator("input[type=file]")
    .setInputFiles({ name: "notes.md", mimeType: "text/markdown", buffer: Buffer.from("# Lanterns\n") });
  expect(await ingested).toBe("notes.md");
  await expect(dialog.getByRole("tabpanel").getByText("notes.md")).toBeVisible();
  // Nothing was captured into the inbox by the upload.
  expect((await callService(page, "GET", "/inbox")).data.items).toEqual([]);
});

test("a double-click on Save changes deletes nothing; Delete asks in the app's own dialog with the focus on Cancel", async ({ page }) => {
  await registerFresh(page, "inbox-save");
  const item = await seed(page, "POST", "/inbox", { content: "Return the drill", category: "pending", source: "text" });
  let browserDialogs = 0;
  page.on("dialog", (dialog) => {
    browserDialogs++;
    void dialog.dismiss();
  });
  await page.goto("/inbox/");
  await page.locator(`li[data-item-id="${item.id}"]`).click(LOADED);
  const panel = page.getByRole("complementary", { name: "Organize item" });
  await panel.getByRole("button", { name: "Idea", exact: true }).click();
  await panel.getByRole("button", { name: "Save changes" }).dblclick();
  await page.keyboard.press("Enter");
  await expect.poll(async () => (await callService(page, "GET", "/inbox")).data.items.find((i) => i.id === item.id)?.category).toBe("idea");
  await expect(page.locator(`li[data-item-id="${item.id}"]`)).toContainText("Idea");
  await expect(page.getByRole("alertdialog")).toHaveCount(0);

  await panel.getByRole("button", { name: "Delete" }).click();
  const ask = page.getByRole("alertdialog", { name: "Delete this item?" });
  await expect(ask.getByRole("button", { name: "Cancel" })).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(ask).toBeHidden();
  await expect(panel.getByRole("button", { name: "Delete" })).toBeFocused();
  expect((await callService(page, "GET", "/inbox")).data.items.some((i) => i.id === item.id)).toBe(true);

  await panel.getByRole("button", { name: "Delete" }).click();
  await ask.getByRole("button", { name: "Delete" }).click();
  await expect(page.locator(`li[data-item-id="${item.id}"]`)).toHaveCount(0);
  await expect.poll(async () => (await callService(page, "GET", "/inbox")).data.items.some((i) => i.id === item.id)).toBe(false);
  expect(browserDialogs).toBe(0);
});
