// The chat panel against a stand-in whose replies come from a model endpoint (a fake one on a free port):
// a long reply drawn in pieces keeps its reference links, and a failing endpoint reads as one short text
// in the user's language, the same after a reload.
import http from "node:http";
import { test, expect } from "@playwright/test";
import { startService as startServiceOnPort } from "../../../service/test/helpers.mjs";
import { buildChatHarness, openChatHarness } from "../support/chat-bundle.mjs";
import { callService } from "../support/signed-in.mjs";

let model;
let service;
let bundle;
let answer = () => {};

test.beforeAll(async () => {
  model = http.createServer((req, res) => {
    req.resume();
    req.on("end", () => answer(res));
  });
  await new Promise((resolve) => model.listen(0, "127.0.0.1", resolve));
  service = await startServiceOnPort([], {
    env: { LARKSPAN_AI_URL: `http://127.0.0.1:${model.address().port}/v1/chat/completions`, LARKSPAN_AI_MODEL: "tiny" },
  });
  bundle = await buildChatHarness(service.base);
});

test.afterAll(async () => {
  await service?.stop();
  if (model) await new Promise((resolve) => model.close(resolve));
});

test.afterEach(async ({ page }) => {
  await page.goto("about:blank");
});

const streamOf = (words) => words.map((content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`).join("") + "data: [DONE]\n\n";

let counter = 0;
async function signedInPanel(page, locale = "en-US") {
  await page.goto("/blank.html");
  const email = `model-${Date.now()}-${counter++}@example.test`;
  const registered = await callService(page, "POST", "/auth/register", { email, password: "abcd1234", display_name: "Model" }, service.api);
  expect(registered.status).toBe(201);
  await openChatHarness(page, bundle, { locale });
  await expect(page.getByTestId("chat-messages").getByTestId("chat-message").first()).toBeVisible();
}

const assistantMessages = (page) => page.locator("[data-testid=chat-message][data-role=assistant]");

async function send(page, text) {
  const box = page.getByRole("textbox").first();
  await box.fill(text);
  await box.press("Enter");
}

test("a long reply drawn in pieces keeps a reference link whose definition sits in another piece", async ({ page }) => {
  const paragraph = (n) => `Paragraph ${n}: ${"take one small step and then the next one. ".repeat(4)}`;
  const reply = [
    `Start with [the checklist][guide] before anything else.`,
    ...Array.from({ length: 12 }, (_, i) => paragraph(i + 1)),
    "[guide]: https://example.com/guide",
  ].join("\n\n");
  expect(reply.length).toBeGreaterThan(2000);
  answer = (res) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.end(streamOf(reply.match(/[\s\S]{1,40}/g)));
  };
  await signedInPanel(page);
  await send(page, "How do I start?");
  const last = assistantMessages(page).last();
  await expect(last).toHaveAttribute("data-delivery-status", "completed");
  await expect(last).toContainText("Paragraph 12");
  await expect(last.getByRole("link", { name: "the checklist" })).toHaveAttribute("href", "https://example.com/guide");
  await expect(last).not.toContainText("[guide]");
});

for (const [locale, text] of [
  ["en-US", "The assistant is not reachable right now"],
  ["zh-CN", "暂时无法连接到助手"],
]) {
  test(`a failing model endpoint reads as one short text in ${locale}, the same after a reload`, async ({ page }) => {
    const logged = [];
    page.on("console", (message) => message.type() === "error" && logged.push(message.text()));
    answer = (res) => res.writeHead(500).end("model crashed");
    await signedInPanel(page, locale);
    await send(page, "Hello?");
    const last = assistantMessages(page).last();
    await expect(last).toHaveAttribute("data-delivery-status", "failed");
    await expect(last).toContainText(text);
    await expect(last).not.toContainText("500");
    await expect(page.getByRole("textbox").first()).toBeEnabled();
    expect(logged.some((line) => line.includes("The model answered 500"))).toBe(true);

    await openChatHarness(page, bundle, { locale });
    await expect(assistantMessages(page).last()).toContainText(text);
    await expect(assistantMessages(page).last()).toHaveAttribute("data-delivery-status", "failed");
  });
}
