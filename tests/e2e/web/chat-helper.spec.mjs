// The chat panel where people meet it: the AI helper dialog of the inbox page, against the stand-in. A
// turn streams, a reload in the middle of it is restored when the dialog is opened again, and the screens
// of the panel in two languages and two window sizes.
import fs from "node:fs";
import path from "node:path";
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";
import { answerLate, registerFresh, seed } from "../support/signed-in.mjs";
import { sendLongTurn } from "../support/chat-bundle.mjs";

const SHOTS = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "artifacts", "screens");

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

async function openChat(page, { mobile = false } = {}) {
  await page.goto("/inbox/");
  await page.locator(mobile ? "#aiFabMobile" : "#aiFabDesktop").click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByTestId("quick-chat-panel")).toBeVisible();
  return dialog;
}

test("in the helper dialog a reply streams in, and a reload in the middle is restored when the chat opens again", async ({ page }) => {
  test.setTimeout(120_000);
  await page.setViewportSize({ width: 1400, height: 1000 });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await registerFresh(page, "chat-helper");
  await seed(page, "POST", "/tasks", { title: "Write the quarterly report" });
  let dialog = await openChat(page);
  await expect(dialog.getByText("Hi, I’m your action assistant.", { exact: false })).toBeVisible();
  await sendLongTurn(page, dialog, "Where do I begin today?");
  await expect(dialog.getByTestId("live-reply")).toContainText("You have 1 open task");

  await page.reload();
  await page.locator("#aiFabDesktop").click();
  dialog = page.getByRole("dialog");
  const replies = dialog.locator("[data-testid=chat-message][data-role=assistant]");
  await expect(dialog.getByTestId("live-reply")).toBeVisible();
  await expect(replies).toHaveCount(0);
  await expect(dialog.getByTestId("live-reply")).toHaveCount(0, { timeout: 60_000 });
  await expect(replies).toHaveCount(1);
  await expect(replies.first()).toContainText("Open “Write the quarterly report” and do its smallest step");
  await expect(replies.first().locator("li")).toHaveCount(3);
  await expect(dialog.getByTestId("live-reply")).toHaveCount(0);

  // Closing and opening the dialog keeps the conversation: it is loaded once per page visit.
  await dialog.getByRole("button", { name: "Close" }).click();
  await page.locator("#aiFabDesktop").click();
  await expect(replies).toHaveCount(1);
  expect(errors).toEqual([]);
});

test("Today's starter prompt, sent while the chat history is still loading, survives the load", async ({ page }) => {
  test.setTimeout(120_000);
  await page.setViewportSize({ width: 1400, height: 1000 });
  await registerFresh(page, "chat-starter");
  const earlier = await seed(page, "POST", "/chat/turns", { message: "Old question" });
  await expect.poll(async () => (await seed(page, "GET", `/chat/turns/${earlier.turn_id}`)).status, { timeout: 30_000 }).toBe("completed");

  // A slow service: the conversation's first load, started when the page opens, answers 400 ms after the
  // prompt has been submitted.
  let submitted;
  await answerLate(page, "**/api/v1/chat/history*", 400, { times: 1, after: new Promise((resolve) => (submitted = resolve)) });
  await page.goto("/today/");
  const starter = page.getByRole("textbox", { name: "Tell me everything you want to handle today" });
  await starter.fill("Buy milk and call the plumber");
  await page.getByRole("button", { name: "Build today's plan" }).click();
  submitted();
  const dialog = page.getByRole("dialog");
  const users = dialog.locator("[data-testid=chat-message][data-role=user]");
  await expect(users).toHaveText([/Old question/, /Buy milk and call the plumber/]);
  await expect(dialog.locator("[data-testid=chat-message][data-role=assistant]")).toHaveCount(2, { timeout: 60_000 });
  await expect(users).toHaveText([/Old question/, /Buy milk and call the plumber/]);
  const stored = (await seed(page, "GET", "/chat/history")).messages.filter((m) => m.role === "user");
  expect(stored.map((m) => [m.content.includes("Buy milk and call the plumber"), m.context?.source ?? null])).toEqual([
    [false, null],
    [true, "today_starter"],
  ]);
});

test("Escape in an image viewer opened from the helper closes the viewer only", async ({ page }) => {
  await page.setViewportSize({ width: 1400, height: 1000 });
  await registerFresh(page, "chat-viewer");
  const dialog = await openChat(page);
  // A one-pixel PNG.
  const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");
  await dialog.getByTestId("chat-file-input").setInputFiles({ name: "shot.png", mimeType: "image/png", buffer: png });
  await dialog.getByRole("button", { name: "Open preview for shot.png" }).first().click();
  const viewer = page.getByRole("dialog", { name: /shot\.png/ });
  await expect(viewer).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(viewer).toHaveCount(0);
  await expect(dialog.getByTestId("quick-chat-panel")).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(dialog).toHaveCount(0);
});

for (const [locale, label, words] of [
  ["en-US", "en", { send: "Send", attach: "Plan my afternoon" }],
  ["zh-CN", "zh", { send: "发送", attach: "帮我安排下午" }],
]) {
  test(`screens of the chat panel in ${locale}`, async ({ page }) => {
    test.setTimeout(120_000);
    await registerFresh(page, `chat-shots-${label}`, { locale });
    await seed(page, "POST", "/tasks", { title: locale === "zh-CN" ? "写季度报告" : "Write the quarterly report" });
    await seed(page, "POST", "/devices/pair", { name: "Desk" });
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.setViewportSize({ width: 1400, height: 1000 });
    let dialog = await openChat(page);
    await dialog.getByTestId("chat-file-input").setInputFiles({ name: "notes.md", mimeType: "text/markdown", buffer: Buffer.from("# Notes\n") });
    await expect(dialog.getByTestId("chat-attachments").getByTestId("attachment-card")).toBeVisible();
    await dialog.getByRole("textbox").fill(words.attach);
    await dialog.getByRole("button", { name: words.send }).click();
    await expect(dialog.getByTestId("live-reply")).toBeVisible();
    await page.screenshot({ path: path.join(SHOTS, `chat-streaming-${label}-1400.png`) });
    await expect(dialog.getByTestId("device-runs")).toBeVisible();
    await expect(dialog.getByTestId("live-reply")).toHaveCount(0);
    await page.screenshot({ path: path.join(SHOTS, `chat-reply-${label}-1400.png`) });

    await page.setViewportSize({ width: 375, height: 667 });
    dialog = await openChat(page, { mobile: true });
    await expect(dialog.getByTestId("device-runs")).toBeVisible();
    await page.screenshot({ path: path.join(SHOTS, `chat-reply-${label}-375.png`) });
    // Hovering opens the setup popover; the click that follows keeps it open.
    const setup = dialog.getByRole("button", { name: locale === "zh-CN" ? "完成助手设置" : "Complete assistant setup" });
    const openSettings = page.getByRole("link", { name: locale === "zh-CN" ? "打开设置" : "Open settings" });
    await setup.hover();
    await expect(openSettings).toBeVisible();
    await setup.click();
    await page.waitForTimeout(300);
    await expect(openSettings).toBeVisible();
    await page.screenshot({ path: path.join(SHOTS, `chat-setup-${label}-375.png`) });
  });
}
