// The event-replay debug section (shown on the local-runtime page only when its debug flag is on) in
// Chromium against the service stand-in: a chat turn is loaded with the long task that carries its
// reply, and both are replayed, by attempt and after a sequence number.
import { test, expect } from "@playwright/test";
import { buildHarness, openChatHarness } from "../support/chat-bundle.mjs";
import { API, registerFresh, seed } from "../support/signed-in.mjs";

let bundle;
test.beforeAll(async () => {
  bundle = await buildHarness("replay-debug-harness.mjs");
});
test.afterEach(async ({ page }) => {
  await page.goto("about:blank");
});

test("loads a turn with its task and replays their events", async ({ page }) => {
  await registerFresh(page, "replay");
  const turnId = (await seed(page, "POST", "/chat/turns", { message: "what next?" })).turn_id;
  await expect.poll(async () => (await seed(page, "GET", `/chat/turns/${turnId}`)).status, { timeout: 20_000 }).toBe("completed");
  const stream = await page.evaluate(async (url) => (await fetch(url, { credentials: "include" })).text(), `${API}/chat/turns/${turnId}/events`);
  const events = stream.split("\n\n").filter((frame) => frame.startsWith("id: "));

  await openChatHarness(page, bundle);
  const field = (name) => page.getByPlaceholder(name);
  await field("Turn id").fill(turnId);
  await page.getByRole("button", { name: "Load turn" }).click();
  await expect(page.getByText("current_execution_kind: system2")).toBeVisible();
  // The turn names its task, which is loaded with it.
  await expect(field("Task id")).toHaveValue(turnId);
  await expect(page.getByText("current_step_id: answer")).toBeVisible();
  await expect(page.getByText(`trace_id: ${turnId}`)).toBeVisible();

  await field("After sequence (optional)").fill("-1");
  await page.getByRole("button", { name: "Replay task" }).click();
  await expect(page.getByText("The sequence must be a whole number of 0 or more.")).toBeVisible();

  await field("After sequence (optional)").fill("");
  await field("Attempt id (optional)").fill("answer-1");
  await page.getByRole("button", { name: "Replay task" }).click();
  await expect(page.getByText("Debug · completed")).toBeVisible();
  await expect(page.getByText("attempt_id=answer-1")).toHaveCount(2);
  await expect(page.getByText(/^system2_task type=draft seq=\d+/)).toBeVisible();

  await field("Attempt id (optional)").fill("");
  await field("After sequence (optional)").fill("3");
  await page.getByRole("button", { name: "Replay turn" }).click();
  await expect(page.getByText("Debug · completed")).toBeVisible();
  await expect(page.getByText(`${events.length - 3} events`)).toBeVisible();
  await expect(page.getByText(/^chat_turn type=/)).toHaveCount(events.length - 3);
});
