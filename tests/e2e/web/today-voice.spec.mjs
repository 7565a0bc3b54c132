// Voice capture on the Today page's starter card, with Chromium's fake microphone and the stand-in's
// scripted voice sockets: what is "said" lands in the card's text.
import { test, expect as baseExpect } from "@playwright/test";
import { FAKE_MEDIA } from "../support/fake-media.mjs";

const API = "http://127.0.0.1:5066/api/v1";
const ORIGIN = "http://127.0.0.1:5065";
const expect = baseExpect.configure({ timeout: 20000 });

test.use(FAKE_MEDIA);

test("voice input fills the starter card through the scripted sockets", async ({ page }) => {
  const csrf = async () => (await (await page.request.get(`${API}/auth/csrf`)).json()).csrf_token;
  const res = await page.request.post(`${API}/auth/register`, {
    data: { email: `today-voice-${Date.now()}@example.test`, password: "warm-start-1", display_name: "Dana" },
    headers: { Origin: ORIGIN, "X-CSRF-Token": await csrf() },
  });
  expect(res.status()).toBe(201);

  await page.goto("/today/");
  const field = page.getByRole("textbox", { name: "Tell me everything you want to handle today" });
  await field.fill("Reply to messages");
  await page.getByRole("button", { name: "Voice input" }).click();
  const stop = page.getByRole("button", { name: "Stop voice input" });
  await expect(stop).toBeVisible();
  // The halo lies on the button it belongs to, not over the whole card.
  const button = await stop.boundingBox();
  const halo = await stop.locator("[data-active]").boundingBox();
  for (const side of ["x", "y"]) expect(Math.abs(halo[side] - button[side])).toBeLessThanOrEqual(6);
  expect(halo.width).toBeLessThanOrEqual(button.width + 12);
  expect(halo.height).toBeLessThanOrEqual(button.height + 12);
  // The transcript is appended to what was typed (a line-break separator is not inserted by design).
  await expect(field).toHaveValue(/^Reply to messages\S+/);
  await page.getByRole("button", { name: "Stop voice input" }).click();
  await expect(page.getByRole("button", { name: "Voice input" })).toBeVisible();
  await expect(page.getByRole("button", { name: "Build today's plan" })).toBeEnabled();
});
