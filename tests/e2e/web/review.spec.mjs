// The weekly review and the achievement reveals against the real service stand-in: the week's cards from
// stored data, the week selector, the journeys tab, strategies, a failed load, the reveal of new
// achievements once, a replay from the wall, an unlock arriving on the live notification stream, and a
// reveal over a dialog.
import fs from "node:fs";
import path from "node:path";
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";
import { callService, pushNotification, registerFresh, seed } from "../support/signed-in.mjs";

test.use({ viewport: { width: 1400, height: 1000 } });
test.describe.configure({ timeout: 120_000 });
const LOADED = { timeout: 20_000 };
const SHOTS = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "artifacts", "screens");

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

async function journeyWithRecord(page) {
  const journey = await seed(page, "POST", "/journeys", { title: "Thesis", category: "learning", generate_initial_stage: true });
  const task = await seed(page, "POST", `/journeys/stages/${journey.stages[0].id}/tasks`, { title: "Write 300 words", task_type: "checkin" });
  await seed(page, "POST", `/tasks/${task.id}/records`, { result_status: "completed", numeric_value: 300, text_value: null });
  return { journey, task };
}

// Opens `path`, waits for `ready`, and then until the notification stream of the page's language has
// answered, so an unlock raised afterwards reaches the page. A page of another language than en-US
// starts in en-US and opens the stream anew when it takes the account's language.
async function openWithLiveStream(page, path, ready) {
  const streams = [];
  page.on("request", (r) => {
    if (r.url().includes("/notifications/stream")) streams.push({ at: Date.now(), request: r, answered: false });
  });
  page.on("response", (r) => {
    const stream = streams.find((s) => s.request === r.request());
    if (stream && r.status() === 200) stream.answered = true;
  });
  await page.goto(path);
  await ready();
  await expect.poll(() => streams.length > 0 && streams.at(-1).answered && Date.now() - streams.at(-1).at > 500, LOADED).toBe(true);
}

// Raises an unlock of the achievement {id, title} (and `more` of its fields) with the toast text `message`.
const unlock = (page, id, title, message, more = {}) =>
  pushNotification(page, {
    type: "achievement_unlocked",
    title: "Achievement unlocked",
    message,
    payload: { achievement: { id, type: "streak", title, icon: "🌿", ...more } },
  });

test("the week's review: reveal once, replay from the wall, weeks, journeys tab and strategies", async ({ page }) => {
  await registerFresh(page, "review");
  await journeyWithRecord(page);

  const requests = [];
  page.on("request", (r) => {
    if (r.url().includes("/api/v1/review/")) requests.push(new URL(r.url()).pathname + new URL(r.url()).search);
  });
  await page.goto("/review/");

  // The review brings the new unlock straight into the reveal. The reveal is modal, so the page's heading
  // is out of the accessibility tree until it is claimed.
  const overlay = page.getByTestId("achievement-overlay");
  await expect(overlay.getByTestId("achievement-title")).toHaveText("First honest update", LOADED);
  await expect(overlay.getByText("Achievement unlocked", { exact: true })).toBeVisible();
  await expect(overlay.getByText("Completed: 1/1 items")).toBeVisible();
  await expect(overlay.getByTestId("achievement-helper")).toHaveText("Keep moving. Your next review will bring new feedback.");
  await overlay.getByRole("button", { name: "Claim badge" }).click();
  await expect(overlay).toBeHidden();
  await expect(page.getByRole("heading", { name: "Weekly review" })).toBeVisible();

  // The cards: seven days, the record in the radar and the highlights, the wall with one unlock.
  await expect(page.getByTestId("focus-bar")).toHaveCount(7);
  await expect(page.getByTestId("highlights")).toContainText("You saved 1 task records this week.");
  const wall = page.getByTestId("achievement-wall");
  await expect(wall).toContainText("1 unlocked so far · 5 in progress");
  await expect(wall.getByTestId("achievement-tile").filter({ hasText: "Ten check-ins" })).toBeDisabled();
  await expect(wall.getByTestId("achievement-tile").filter({ hasText: "Ten check-ins" })).toContainText("9 items to go");

  // Switching weeks back and forth does not reveal it again; last week asks for offset 1 only there.
  await page.getByRole("button", { name: "Last week" }).click();
  await expect(page.getByTestId("highlights")).toContainText("Keep going and create your next highlight.", LOADED);
  await page.getByRole("button", { name: "This week" }).click();
  await expect(page.getByTestId("highlights")).toContainText("You saved 1 task records this week.", LOADED);
  await expect(overlay).toBeHidden();
  expect(requests).toContain("/api/v1/review/weekly?week_offset=1");
  expect(requests.filter((r) => r.startsWith("/api/v1/review/journeys/weekly")).every((r) => r.endsWith("week_offset=0"))).toBe(true);

  // A click on an unlocked tile replays it.
  await wall.getByTestId("achievement-tile").filter({ hasText: "First honest update" }).click();
  await expect(overlay.getByText("Achievement replay", { exact: true })).toBeVisible();
  await expect(overlay.getByTestId("achievement-helper")).toHaveText(
    "You've already claimed this achievement. You can replay it anytime from the achievement wall.",
  );
  await overlay.getByRole("button", { name: "Close", exact: true }).click();
  await expect(overlay).toBeHidden();

  // Strategies: apply the ticked one; the reload shows it applied.
  const strategies = page.getByTestId("strategy-card");
  await strategies.getByRole("checkbox").first().check();
  await strategies.getByRole("button", { name: "Apply as default strategy" }).click();
  await expect.poll(async () => (await callService(page, "GET", "/review/weekly")).data.strategy_suggestions.some((s) => s.is_applied)).toBe(true);

  // The journeys tab: the service's totals, the week's rate; "Monthly" asks the service nothing.
  await page.getByRole("button", { name: "Journey review" }).click();
  await expect(page.getByTestId("journey-figure-active")).toHaveText("1");
  await expect(page.getByTestId("journey-figure-rate")).toHaveText("100%");
  await expect(page.getByTestId("journey-suggestion")).toContainText("Protect the current rhythm of Thesis");
  const before = requests.length;
  await page.getByRole("button", { name: "Monthly" }).click();
  await expect(page.getByRole("button", { name: "Monthly" })).toHaveAttribute("aria-pressed", "true");
  await expect(page.getByTestId("journey-figure-rate")).toHaveText("100%");
  expect(requests.length).toBe(before);
});

test("a failed review shows the error and Retry; a failed journey review only hides its tab", async ({ page }) => {
  await registerFresh(page, "review-fail");
  await journeyWithRecord(page);
  await page.route("**/api/v1/review/weekly*", (route) => route.fulfill({ status: 500, body: "{}" }));
  await page.goto("/review/");
  const alert = page.getByRole("alert").filter({ hasText: /\S/ });
  await expect(alert).toContainText("Couldn't load review data. Please try again.", LOADED);
  await page.unroute("**/api/v1/review/weekly*");
  await page.route("**/api/v1/review/journeys/weekly*", (route) => route.fulfill({ status: 500, body: "{}" }));
  // By keyboard: the box leaves with its button, and the focus goes to the page's heading (or into the
  // achievement reveal the review opens here), never to the page's body.
  await alert.getByRole("button", { name: "Retry" }).focus();
  await page.keyboard.press("Enter");
  await expect(page.getByTestId("focus-trend")).toBeVisible(LOADED);
  await expect.poll(() => page.evaluate(() => document.activeElement !== null && document.activeElement !== document.body)).toBe(true);
  await expect(page.getByRole("button", { name: "Journey review" })).toHaveCount(0);
});

test("an unlock on the live notification stream raises a toast that opens its reveal and marks it read", async ({ page }) => {
  await registerFresh(page, "review-stream");
  // Let the stream connect before the unlock happens.
  await openWithLiveStream(page, "/review/", () => expect(page.getByTestId("focus-trend")).toBeVisible(LOADED));

  await journeyWithRecord(page);
  const toastBox = page.locator("li").filter({ hasText: "Achievement unlocked" });
  await expect(toastBox).toBeVisible(LOADED);
  await expect(toastBox).toContainText("One real update beats a perfect plan.");
  const read = page.waitForRequest((r) => r.url().includes("/notifications/read/") && r.method() === "POST");
  await toastBox.getByRole("button", { name: "View achievement" }).click();
  const overlay = page.getByTestId("achievement-overlay");
  await expect(overlay.getByText("Achievement replay", { exact: true })).toBeVisible();
  await expect(overlay.getByTestId("achievement-title")).toHaveText("First honest update");
  await read;
  await overlay.getByRole("button", { name: "Close achievement overlay" }).click();
  await expect(overlay).toBeHidden();
  const unread = (await callService(page, "GET", "/notifications")).data;
  const items = unread.items ?? unread.notifications ?? unread;
  expect(items.find((n) => n.type === "achievement_unlocked").is_read).toBe(true);
});

test("an achievement toast's close button only closes it; a toast raised during a reveal is seen above it", async ({ page }) => {
  await registerFresh(page, "review-toast");
  await openWithLiveStream(page, "/review/", () => expect(page.getByTestId("focus-trend")).toBeVisible(LOADED));
  const toastOf = (message) => page.locator("li").filter({ hasText: message });
  const overlay = page.getByTestId("achievement-overlay");

  const marked = [];
  page.on("request", (r) => {
    if (r.url().includes("/notifications/read/")) marked.push(r.url().split("/").pop());
  });
  const first = await unlock(page, "calm-five", "Calm five", "Five calm starts in a row.");
  await expect(toastOf("Five calm starts in a row.")).toBeVisible(LOADED);
  await toastOf("Five calm starts in a row.").getByRole("button", { name: "Close", exact: true }).click();
  await expect(toastOf("Five calm starts in a row.")).toBeHidden();
  await expect(overlay).toBeHidden();
  const listed = (await callService(page, "GET", "/notifications")).data;
  expect((listed.items ?? listed.notifications ?? listed).find((n) => n.id === first.id).is_read).toBe(false);
  expect(marked).toEqual([]);

  // A reveal is open when the next unlock arrives: its toast stands over the reveal, not under it.
  await unlock(page, "steady-ten", "Steady ten", "Ten steady days.");
  await toastOf("Ten steady days.").getByRole("button", { name: "View achievement" }).click();
  await expect(overlay.getByTestId("achievement-title")).toHaveText("Steady ten");
  await unlock(page, "early-bird", "Early bird", "Started before eight.");
  const late = toastOf("Started before eight.");
  await expect(late).toBeVisible(LOADED);
  const box = await late.boundingBox();
  const onTop = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest("li")?.textContent ?? null, {
    x: box.x + box.width / 2,
    y: box.y + box.height / 2,
  });
  expect(onTop).toContain("Started before eight.");
  // And it can be taken up from there.
  await late.getByRole("button", { name: "View achievement" }).click();
  await expect(overlay.getByTestId("achievement-title")).toHaveText("Early bird");
});

// The reveal opened over a dialog that holds the rest of the window inert (the helper, with an attachment
// viewer open from its chat): it is on top, it takes the clicks, and closing it leaves both open.
test("a reveal over the helper dialog's attachment viewer is on top and answers its buttons", async ({ page }) => {
  await registerFresh(page, "review-over-viewer");
  await openWithLiveStream(page, "/inbox/", () => expect(page.locator("#aiFabDesktop")).toBeVisible(LOADED));
  await page.locator("#aiFabDesktop").click();
  const helper = page.getByRole("dialog", { name: "AI helper" });
  await expect(helper.getByTestId("quick-chat-panel")).toBeVisible(LOADED);
  // A one-pixel PNG.
  const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=", "base64");
  await helper.getByTestId("chat-file-input").setInputFiles({ name: "shot.png", mimeType: "image/png", buffer: png });
  await helper.getByRole("button", { name: "Open preview for shot.png" }).first().click();
  const viewer = page.getByRole("dialog", { name: /shot\.png/ });
  await expect(viewer).toBeVisible();

  await unlock(page, "quiet-seven", "Quiet seven", "Seven quiet mornings.");
  await page.locator("li").filter({ hasText: "Seven quiet mornings." }).getByRole("button", { name: "View achievement" }).click();
  const overlay = page.getByTestId("achievement-overlay");
  await expect(overlay.getByTestId("achievement-title")).toHaveText("Quiet seven");
  const title = await overlay.getByTestId("achievement-title").boundingBox();
  const hit = await page.evaluate(({ x, y }) => !!document.elementFromPoint(x, y)?.closest("[data-testid=achievement-overlay]"), {
    x: title.x + title.width / 2,
    y: title.y + title.height / 2,
  });
  expect(hit).toBe(true);
  await overlay.getByRole("button", { name: "Close", exact: true }).click({ timeout: 15_000 });
  await expect(overlay).toBeHidden();
  await expect(viewer).toBeVisible();
  await expect(helper).toBeVisible();
});

// The reveal, and a toast raised while it is open, in a wide window and on a phone.
for (const [locale, label, action, trend] of [
  ["en-US", "en", "View achievement", "Focus trend"],
  ["zh-CN", "zh", "查看成就", "专注趋势"],
]) {
  test(`screens of a reveal with a toast over it in ${locale}`, async ({ page }) => {
    await registerFresh(page, `review-shots-${label}`, { locale });
    await openWithLiveStream(page, "/review/", () => expect(page.getByTestId("focus-trend")).toContainText(trend, LOADED));
    const days = { progress: 5, target: 5, unit: "days" };
    await unlock(page, "calm-five", "Calm five", "Five calm starts in a row.", days);
    const toast = page.locator("li").filter({ hasText: "Five calm starts in a row." });
    await expect(toast).toBeVisible(LOADED);
    await toast.getByRole("button", { name: action }).click();
    const overlay = page.getByTestId("achievement-overlay");
    await expect(overlay.getByTestId("achievement-title")).toHaveText("Calm five");
    await unlock(page, "early-bird", "Early bird", "Started before eight.", days);
    await expect(page.locator("li").filter({ hasText: "Started before eight." })).toBeVisible(LOADED);
    fs.mkdirSync(SHOTS, { recursive: true });
    for (const [width, height] of [
      [1400, 1000],
      [375, 667],
    ]) {
      await page.setViewportSize({ width, height });
      await page.screenshot({ path: path.join(SHOTS, `achievement-reveal-${width}-${label}.png`) });
    }
  });
}
