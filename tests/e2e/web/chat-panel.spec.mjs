// The chat panel in Chromium against the service stand-in: a streamed reply, a reload in the middle of
// a turn that the next load resumes, attachments with their processing job, links that leave the window,
// device runs, clearing, a pending action and the failures the user sees.
import { test, expect } from "@playwright/test";
import { buildChatHarness, openChatHarness, sendLongTurn } from "../support/chat-bundle.mjs";
import { callService } from "../support/signed-in.mjs";

let bundle;
test.beforeAll(async () => {
  bundle = await buildChatHarness();
});

// Holds the next reply of a route until `release()`; `requested` settles once the request went out.
async function holdReply(page, pattern) {
  let release;
  let arrived;
  const gate = new Promise((resolve) => (release = resolve));
  const requested = new Promise((resolve) => (arrived = resolve));
  await page.route(
    pattern,
    async (route) => {
      const reply = await route.fetch();
      arrived();
      await gate;
      await route.fulfill({ response: reply });
    },
    { times: 1 },
  );
  return { requested, release };
}

let counter = 0;
async function signedInPanel(page, { locale } = {}) {
  await page.goto("/blank.html");
  const email = `chat-${Date.now()}-${counter++}@example.test`;
  expect((await callService(page, "POST", "/auth/register", { email, password: "abcd1234", display_name: "Chat" })).status).toBe(201);
  await openChatHarness(page, bundle, { locale });
  await expect(page.getByTestId("chat-messages").getByTestId("chat-message").first()).toBeVisible();
}

const input = (page) => page.getByRole("textbox", { name: "Message" });
const assistantMessages = (page) => page.locator("[data-testid=chat-message][data-role=assistant]");

test.afterEach(async ({ page }) => {
  await page.goto("about:blank");
});

test("a message gets a streamed reply that ends as one assistant message, and the host hears of it", async ({ page }) => {
  await signedInPanel(page);
  await expect(assistantMessages(page)).toHaveText([/Hi, I’m your action assistant/]);
  await input(page).fill("Help me start my report");
  await input(page).press("Enter");

  await expect(page.locator("[data-testid=chat-message][data-role=user]")).toHaveText(["Help me start my report"]);
  const live = page.getByTestId("live-reply");
  await expect(live).toContainText("Got it.");
  await expect(live).toContainText("Replying...");
  await expect(live).toBeHidden();
  await expect(assistantMessages(page)).toHaveCount(2);
  const reply = assistantMessages(page).last();
  await expect(reply).toHaveAttribute("data-delivery-status", "completed");
  await expect(reply).toContainText("You have no open tasks yet.");
  await expect(reply.locator("strong")).toHaveText("Got it.");
  await expect(input(page)).toBeEnabled();

  await expect.poll(() => page.evaluate(() => window.__chatResponses.length)).toBe(1);
  const [response] = await page.evaluate(() => window.__chatResponses);
  expect(response.content).toContain("You wrote: “Help me start my report”");
  expect(response.meta.chatId).toBeTruthy();
  expect(response.meta.userMessageId).toBeTruthy();
  expect(response.meta.assistantMessageId).toBeTruthy();
});

test("a reload in the middle of a turn restores it from the history and follows it to the end", async ({ page }) => {
  test.setTimeout(120_000);
  await signedInPanel(page);
  await sendLongTurn(page, page, "Plan a long afternoon");
  await expect(page.getByTestId("live-reply")).toContainText("Got it.");

  await openChatHarness(page, bundle);
  // The unfinished reply is not in the list but in the live area, and it grows to the end.
  const live = page.getByTestId("live-reply");
  await expect(live).toBeVisible();
  await expect(assistantMessages(page)).toHaveCount(0);
  await expect(live).toBeHidden({ timeout: 60_000 });
  await expect(assistantMessages(page)).toHaveCount(1);
  await expect(assistantMessages(page).first()).toContainText("You have no open tasks yet.");
  await expect(assistantMessages(page).first()).toContainText("part-9-");
  await expect(assistantMessages(page).first()).toHaveAttribute("data-delivery-status", "completed");
  await expect(page.locator("[data-testid=chat-message][data-role=user]")).toHaveCount(1);

  // A later load finds the finished turn in the history as one pair.
  await openChatHarness(page, bundle);
  await expect(assistantMessages(page)).toHaveCount(1);
  await expect(page.getByTestId("live-reply")).toHaveCount(0);
});

test("an attached document is ingested, polled until ready, and sent with the next message", async ({ page }) => {
  await signedInPanel(page);
  await page.getByTestId("chat-file-input").setInputFiles({ name: "plan.md", mimeType: "text/markdown", buffer: Buffer.from("# Plan\n\n- first step\n") });
  const area = page.getByTestId("chat-attachments");
  await expect(area.getByTestId("attachment-card")).toContainText("plan.md");
  await expect(area).toContainText("(processing document)");
  await expect(area).toContainText("(ingested and ready for chat)");

  await input(page).fill("Use my plan");
  await page.getByRole("button", { name: "Send" }).click();
  await expect(area).toBeHidden();
  const sent = page.locator("[data-testid=chat-message][data-role=user]").last();
  await expect(sent.getByTestId("attachment-card")).toContainText("plan.md");
  await expect(assistantMessages(page).last()).toContainText("I keep “plan.md” for this conversation.");
  await expect(assistantMessages(page).last().getByTestId("attachment-card")).toContainText("plan.md");

  // An image is ready at once and its card loads the stored file through a signed address.
  const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
  await page.getByTestId("chat-file-input").setInputFiles({ name: "dot.png", mimeType: "image/png", buffer: png });
  await expect(area).toContainText("(ingested and ready for chat)");
  await expect(area.getByRole("img", { name: "dot.png" })).toHaveJSProperty("naturalWidth", 1);
  await area.getByRole("button", { name: "Clear" }).click();
  await expect(area).toBeHidden();

  // A file the helper's capture tab uploaded joins the pending attachments.
  await page.evaluate(() =>
    window.dispatchEvent(new CustomEvent("vantel-upload-ingested", { detail: { attachment: { filename: "from-capture.pdf", status: "uploaded" } } })),
  );
  await expect(area.getByTestId("attachment-card")).toContainText("from-capture.pdf");
  await expect(area).toContainText("(uploaded)");
});

test("failures: a refused upload and a refused turn show their texts and keep the panel usable", async ({ page }) => {
  await signedInPanel(page);
  // A file dropped on the text area; 21 MB is over the service's upload limit.
  await input(page).evaluate((area) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(21 * 1024 * 1024)], "big.pdf", { type: "application/pdf" }));
    area.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  });
  await expect(page.getByTestId("chat-attachments")).toContainText("Uploading attachment...");
  await expect(page.getByTestId("chat-attachments").getByRole("alert")).toHaveText("payload_too_large");
  await expect(page.getByTestId("chat-attachments").getByTestId("attachment-card")).toHaveCount(0);

  await input(page).fill("x".repeat(8001));
  await input(page).press("Enter");
  await expect(assistantMessages(page).last()).toHaveText("Sorry, the connection ran into a problem. Please try again later.");
  await expect(page.getByTestId("live-reply")).toHaveCount(0);
  await expect(input(page)).toBeEnabled();
  await expect(input(page)).toHaveValue("");
});

test("a link in a reply opens outside the page, which stays where it is", async ({ page }) => {
  await page.context().route("https://example.com/**", (route) => route.fulfill({ contentType: "text/html", body: "<p>guide</p>" }));
  await signedInPanel(page);
  await input(page).fill("Read https://example.com/guide first");
  await input(page).press("Enter");
  const link = assistantMessages(page).last().getByRole("link", { name: "https://example.com/guide" }).last();
  await expect(link).toBeVisible();
  const url = page.url();
  const popup = page.waitForEvent("popup");
  await link.click();
  expect((await popup).url()).toContain("example.com/guide");
  expect(page.url()).toBe(url);
  await expect(assistantMessages(page).last()).toBeVisible();
});

test("a device run in a reply shows its block and checks the run's latest status", async ({ page }) => {
  await signedInPanel(page);
  expect((await callService(page, "POST", "/devices/pair", { name: "Desk" })).status).toBe(201);
  await input(page).fill("What is running on my desk?");
  await input(page).press("Enter");
  const block = assistantMessages(page).last().getByTestId("device-runs");
  await expect(block).toContainText("命令执行 (1)");
  await expect(block).toContainText("Processes on Desk");
  await expect(block).toContainText("Queued");
  await block.getByRole("button", { name: "Check latest status" }).click();
  await expect(block).toContainText("Server status: queued");

  // A turn the service calls finished while its stored run still reads "queued": every pass reloads the
  // history, and the passes stay a pause apart instead of becoming a request loop.
  const passes = [];
  await page.route("**/api/v1/chat/turns/*", (route) => {
    if (route.request().method() !== "GET") return route.continue();
    passes.push(Date.now());
    return route.fulfill({ contentType: "application/json", body: JSON.stringify({ status: "completed" }) });
  });
  await expect.poll(() => passes.length, { timeout: 20_000 }).toBeGreaterThanOrEqual(3);
  expect(passes[2] - passes[0]).toBeGreaterThanOrEqual(4500);
});

test("a pending action is taken over once; clearing empties the conversation", async ({ page }) => {
  await signedInPanel(page);
  await page.evaluate(() =>
    window.__chatPending({
      context: { source: "timeline_ai_assist", task_title: "Taxes", step_title: "Find receipts" },
      prompt: "Where do I start?",
      autoSubmit: false,
    }),
  );
  await expect(input(page)).toHaveValue("Where do I start?");
  await expect(page.getByText("Chatting about “Taxes · Find receipts”")).toBeVisible();
  await expect(input(page)).toHaveAttribute("placeholder", "Ask about “Taxes · Find receipts”...");
  await input(page).press("Enter");
  await expect(page.locator("[data-testid=chat-message][data-role=user]").last()).toContainText("Taxes · Find receipts");
  await expect(assistantMessages(page)).toHaveCount(2);

  await page.getByRole("button", { name: "Clear chat history" }).click();
  await expect(assistantMessages(page)).toHaveText([/Hi, I’m your action assistant/]);
  await expect(page.getByRole("button", { name: "Clear chat history" })).toHaveCount(0);
  await openChatHarness(page, bundle);
  await expect(assistantMessages(page)).toHaveText([/Hi, I’m your action assistant/]);
});

test("a prompt sent by itself while the history is still loading survives the load, with its context", async ({ page }) => {
  // Two turns of the service, one after the other: on a busy machine they outlast the default budget.
  test.setTimeout(120_000);
  await signedInPanel(page);
  const earlier = await callService(page, "POST", "/chat/turns", { message: "Old question", context: { source: "timeline_ai_assist", task_title: "Laundry" } });
  expect(earlier.status).toBe(201);
  await expect.poll(async () => (await callService(page, "GET", `/chat/turns/${earlier.data.turn_id}`)).data.status, { timeout: 30_000 }).toBe("completed");

  // The first load's history as it was when asked, held until the prompt has been handed over.
  const firstLoad = await holdReply(page, "**/api/v1/chat/history*");
  await openChatHarness(page, bundle);
  await firstLoad.requested;
  // The harness hands its setter out while React renders, which follows the script's run in a later task.
  await page.waitForFunction(() => typeof window.__chatPending === "function");
  await page.evaluate(() =>
    window.__chatPending({ context: { source: "timeline_ai_assist", task_title: "Taxes" }, prompt: "Plan my morning", autoSubmit: true }),
  );
  // The prompt waits for the history: the composer stays busy and nothing is sent yet.
  await expect(input(page)).toBeDisabled();
  await expect(page.locator("[data-testid=chat-message][data-role=user]")).toHaveCount(0);
  firstLoad.release();
  const users = page.locator("[data-testid=chat-message][data-role=user]");
  await expect(users).toHaveText([/Old question/, /Plan my morning/]);
  await expect(assistantMessages(page)).toHaveCount(2, { timeout: 30_000 });
  await expect(assistantMessages(page).last()).toContainText("You wrote: “Plan my morning”");
  await expect(users).toHaveText([/Old question/, /Plan my morning/]);
  await expect(input(page)).toHaveAttribute("placeholder", "Ask about “Taxes”...");
});
