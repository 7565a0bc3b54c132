// Typing in the Today plain-text mode while saves come and go: the service's tidied copy of a line
// arrives under the caret, a reload interrupts a save, and a save that never comes back.
import { test, expect as baseExpect } from "@playwright/test";

import { CARET_IN_LINE } from "../support/caret.mjs";
import { holdRequests } from "../support/service.mjs";
import { callService, registerFresh } from "../support/signed-in.mjs";

// A save settles 700 ms after the last key; a held one is given up after 10 s.
const expect = baseExpect.configure({ timeout: 20000 });
const BATCH = "/tasks/batch-tree-mutate";
// Each test waits for saves to settle (and one for a save to be given up) after signing up.
test.setTimeout(90000);

const content = (page) => page.locator(".cm-content");
const badge = (page) => page.getByTestId("sync-badge");
const caret = (page) => page.evaluate(new Function(CARET_IN_LINE));
const todayTitles = async (page) => (await callService(page, "GET", "/tasks/day-sections?timezone=UTC")).data.today.map((t) => t.title);

// A fresh account in `locale`, on the plain-text mode, with the caret on a new line under today's header.
async function newLineUnderToday(page, tag, locale) {
  const email = await registerFresh(page, tag, locale ? { locale } : {});
  await page.goto("/today/?taskView=text");
  await expect(page.locator(".cm-taskTextHeader").first()).toBeVisible();
  await page.locator(".cm-taskTextHeader").first().click();
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  return email;
}

for (const [name, locale, first, pause, rest, line] of [
  ["a pause after a word", "en-US", "Water plants", "[] Water plants", " tonight!", "[] Water plants tonight!"],
  ["a space, then a pause", "en-US", "Water plants ", "[] Water plants", "tonight!", "[] Water plants tonight!"],
  ["a pause after a word, in Chinese", "zh-CN", "浇花", "[] 浇花", " 今晚!", "[] 浇花 今晚!"],
  ["a space, then a pause, in Chinese", "zh-CN", "浇花 ", "[] 浇花", "今晚!", "[] 浇花 今晚!"],
]) {
  test(`keys typed after the saved copy comes back all land after the caret: ${name}`, async ({ page }) => {
    await newLineUnderToday(page, "typing", locale);
    await page.keyboard.type(first);
    // The save's reply has replaced the line with the service's copy, box and all.
    await expect(content(page)).toContainText(pause);
    await expect(badge(page)).toHaveText(/Saved|Synced|已保存|已同步/);
    await page.keyboard.type(rest);
    // Every key is there, in the order typed, and the caret is after the last one.
    await expect(page.locator(".cm-line", { hasText: line })).toHaveCount(1);
    expect(await caret(page)).toEqual({ line, offset: line.length });
    await expect.poll(() => todayTitles(page)).toEqual([line.slice(3)]);
    expect(await caret(page)).toEqual({ line, offset: line.length });
  });
}

test("Delete on the blank line above the tomorrow header removes that line", async ({ page }) => {
  await registerFresh(page, "blank-line");
  await page.goto("/today/?taskView=text");
  await expect(page.getByTestId("task-text-status")).toContainText("3 lines");
  await page.locator(".cm-line").nth(1).click();
  await page.keyboard.press("Delete");
  await expect(page.getByTestId("task-text-status")).toContainText("2 lines");
  // Joining the header to the line above is still refused.
  await page.keyboard.press("Home");
  await page.keyboard.press("Backspace");
  await expect(page.getByTestId("task-text-status")).toContainText("2 lines");
  await expect(page.locator(".cm-taskTextHeader")).toHaveCount(2);
});

test("a reload while a save is on its way shows no conflict, and the task is saved once", async ({ page }) => {
  const email = await newLineUnderToday(page, "reload");
  // The save is carried out 300 ms after it arrives, while the page is being reloaded.
  await holdRequests(process.env.LARKSPAN_E2E_SERVICE_DATA, { email, path: BATCH, ms: 300 });
  const sent = page.waitForRequest((request) => request.url().endsWith(BATCH));
  await page.keyboard.type("Call the plumber");
  await sent;
  await page.reload();
  await expect(content(page)).toContainText("[] Call the plumber");
  await expect.poll(() => todayTitles(page)).toEqual(["Call the plumber"]);
  await page.waitForTimeout(3000);
  await expect(page.getByRole("dialog", { name: "Remote changes detected" })).toHaveCount(0);
  await expect(page.getByText(/Another entry point updated/)).toHaveCount(0);
  await expect(badge(page)).toHaveText(/Saved|Synced/);
  expect(await todayTitles(page)).toEqual(["Call the plumber"]);
});

test("a save the service never answers ends as a failed save, and the next save goes through", async ({ page }) => {
  const email = await newLineUnderToday(page, "silent");
  await holdRequests(process.env.LARKSPAN_E2E_SERVICE_DATA, { email, path: BATCH, ms: null });
  await page.keyboard.type("Pay rent");
  await expect(badge(page)).toHaveText("Saving");
  await expect(badge(page)).toHaveText("Save failed");
  await expect(page.getByText("The latest save did not succeed. Your local draft is still preserved and can be retried.")).toBeVisible();
  await page.keyboard.type(" today");
  await expect(badge(page)).toHaveText(/Saved|Synced/);
  await expect.poll(() => todayTitles(page)).toEqual(["Pay rent today"]);
});
