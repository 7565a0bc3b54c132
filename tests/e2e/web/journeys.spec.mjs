// Journeys against the real service stand-in: the inbox's journeys tab, creating a journey, its stages
// and stage tasks, recording on a check-in task, and the week's review following the record.
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";
import { pressLater } from "../support/press-time.mjs";
import { callService, registerFresh, seed } from "../support/signed-in.mjs";

test.use({ viewport: { width: 1400, height: 1000 } });
test.describe.configure({ timeout: 120_000 });
const LOADED = { timeout: 20_000 };

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

test("create a journey, add a stage and a check-in, record it, and see the week's review change", async ({ page }) => {
  await registerFresh(page, "journey");
  await page.goto("/inbox/?tab=journeys");
  await expect(page.getByText("Start with something you want to move for weeks, not just today")).toBeVisible(LOADED);

  // The header's button opens the create dialog; the name is required.
  await page.getByRole("button", { name: "Create journey" }).first().click();
  const dialog = page.getByRole("dialog", { name: "Start a new long-term journey" });
  await expect(dialog.getByRole("button", { name: "Create journey" })).toBeDisabled();
  await dialog.getByLabel("Journey name").fill("  Morning run ");
  await dialog.getByRole("button", { name: "Work project" }).click();
  await dialog.getByLabel("Outcome summary").fill("Three easy runs a week");
  await dialog.getByRole("button", { name: "Create journey" }).click();

  await expect(page).toHaveURL(/\/journeys\/[^/]+\/?$/, LOADED);
  const journeyId = decodeURIComponent(new URL(page.url()).pathname.split("/").filter(Boolean)[1]);
  await expect(page.getByRole("heading", { level: 1, name: "Morning run" })).toBeVisible(LOADED);
  // The category chosen wins over the words ("run"), here as on the dashboard's card.
  await expect(page.getByText("Work / Project")).toBeVisible();
  await expect(page.getByText("Fitness / Training")).toHaveCount(0);
  await expect(page.getByTestId("current-stage-title")).toHaveText("Launch stage");
  const stored = (await callService(page, "GET", `/journeys/${journeyId}`)).data;
  expect([stored.title, stored.category, stored.target_outcome]).toEqual(["Morning run", "work", "Three easy runs a week"]);

  // A second stage; the selection follows the click and survives the reload after a change.
  await page.getByRole("button", { name: "Add stage" }).click();
  const stageDialog = page.getByRole("dialog", { name: "Add stage" });
  await stageDialog.getByLabel("Stage name").fill("Build pace");
  await stageDialog.getByRole("button", { name: "Create stage" }).click();
  await expect(stageDialog).toBeHidden();
  await page.getByRole("button", { name: /Stage 2\s*Build pace/ }).click();
  await expect(page.getByTestId("current-stage-title")).toHaveText("Build pace");
  await page.getByRole("button", { name: "Pause journey" }).click();
  await expect(page.getByTestId("journey-status")).toHaveText("Paused");
  await expect(page.getByTestId("current-stage-title")).toHaveText("Build pace");
  // The same button, pressed back.
  await pressLater(page);
  await page.getByRole("button", { name: "Resume" }).click();
  await expect(page.getByTestId("journey-status")).toHaveText("Active");

  // A check-in on the launch stage; creating it leaves for the task's page.
  await page.getByRole("button", { name: /Stage 1\s*Launch stage/ }).click();
  await page.getByRole("button", { name: "Add check-in" }).click();
  const taskDialog = page.getByRole("dialog", { name: "Add check-in" });
  await taskDialog.getByLabel("Task name").fill("Weekly run");
  const created = page.waitForRequest((r) => r.url().includes("/journeys/stages/") && r.method() === "POST");
  await taskDialog.getByRole("button", { name: "Create check-in" }).click();
  const body = (await created).postDataJSON();
  expect(body).toEqual({ title: "Weekly run", task_type: "checkin", must_do_today: false });
  await expect(page).toHaveURL(/\/task\/[^/]+\/?\?from=inbox/, LOADED);

  // The record panel on the task's records tab.
  await page.getByRole("tab", { name: /record|history/i }).click();
  const panel = page.getByTestId("task-record-panel");
  await expect(panel.getByText("No records yet. Start with one honest update for today.")).toBeVisible(LOADED);
  await expect(panel.getByText("Morning run")).toBeVisible();

  // A failed save keeps the dialog open with its error.
  await page.route("**/api/v1/tasks/*/records", (route) => (route.request().method() === "POST" ? route.abort() : route.continue()));
  await panel.getByRole("button", { name: "Save record" }).click();
  const recordDialog = page.getByRole("dialog", { name: "Capture one real update for this check-in task" });
  await recordDialog.getByLabel("Note").fill("  felt easy ");
  await recordDialog.getByRole("button", { name: "Save record" }).click();
  await expect(recordDialog.getByRole("alert")).toHaveText("Couldn't submit the record. Please try again.");
  await page.unroute("**/api/v1/tasks/*/records");

  await recordDialog.getByRole("radio", { name: "Partial" }).click();
  const saved = page.waitForRequest((r) => r.url().includes("/records") && r.method() === "POST");
  // Saved again after the failure, a person's later press.
  await pressLater(page);
  await recordDialog.getByRole("button", { name: "Save record" }).click();
  expect((await saved).postDataJSON()).toEqual({ result_status: "partial", numeric_value: null, text_value: "felt easy" });
  await expect(recordDialog).toBeHidden();
  const row = panel.getByTestId("task-record");
  await expect(row).toHaveCount(1);
  await expect(row).toContainText("Partial");
  await expect(row).toContainText("felt easy");
  await expect(row).not.toContainText("Numeric value");

  // The choice stays for the next record; a number is sent as a number.
  await panel.getByRole("button", { name: "Save record" }).click();
  await expect(recordDialog.getByRole("radio", { name: "Partial" })).toHaveAttribute("aria-checked", "true");
  await recordDialog.getByLabel("Numeric value (optional)").fill("5.5");
  await pressLater(page);
  await recordDialog.getByRole("button", { name: "Save record" }).click();
  await expect(row).toHaveCount(2);
  await expect(row.first()).toContainText("Numeric value: 5.5");

  // The dashboard shows the journey, with search and the stats.
  await page.goto("/inbox/?tab=journeys");
  const card = page.getByTestId("journey-card");
  await expect(card).toHaveCount(1, LOADED);
  await expect(card).toContainText("Work / Project");
  await expect(card).toContainText("Launch stage");
  await expect(page.getByTestId("journey-stat-active")).toHaveText("1");
  await expect(page.getByRole("link", { name: /Journeys\s*1/ })).toBeVisible();
  await page.getByLabel("Search my journeys...").fill("thesis");
  await expect(page.getByText("No matching journeys found")).toBeVisible();
  await page.getByRole("button", { name: "Clear search" }).click();
  await expect(card).toHaveCount(1);

  // The week's review follows the records: the first one unlocked an achievement, and the journeys tab
  // counts this week's check-in as done.
  await page.goto("/review/");
  await page.getByTestId("achievement-overlay").getByRole("button", { name: "Claim badge" }).click(LOADED);
  await expect(page.getByTestId("highlights")).toContainText("You saved 2 task records this week.");
  await page.getByRole("button", { name: "Journey review" }).click();
  await expect(page.getByTestId("journey-figure-active")).toHaveText("1");
  await expect(page.getByTestId("journey-figure-rate")).toHaveText("100%");
});

test("a record on a check-in tells the source page to reload, and a failed reload after it is not a failed save", async ({ page }) => {
  await registerFresh(page, "journey-record");
  const journey = await seed(page, "POST", "/journeys", { title: "Reading", generate_initial_stage: true });
  const stageId = journey.stages[0].id;
  const task = await seed(page, "POST", `/journeys/stages/${stageId}/tasks`, { title: "Read ten pages", task_type: "checkin" });
  await page.goto(`/task/${task.id}?from=today`);
  await page.getByRole("tab", { name: /record|history/i }).click();
  const panel = page.getByTestId("task-record-panel");
  await expect(panel.getByText("No records yet. Start with one honest update for today.")).toBeVisible(LOADED);
  expect(await page.evaluate(() => sessionStorage.getItem("vantel-app-web:refresh:today"))).toBeNull();

  await page.route(`**/api/v1/tasks/${task.id}`, (route) =>
    route.request().method() === "GET" ? route.fulfill({ status: 503, contentType: "application/json", body: "{}" }) : route.continue(),
  );
  // The list is looked at once the task's reload has been refused: the refusal must not take it away.
  const reloadRefused = page.waitForResponse((response) => response.url().endsWith(`/api/v1/tasks/${task.id}`) && response.status() === 503);
  await panel.getByRole("button", { name: "Save record" }).click();
  const recordDialog = page.getByRole("dialog", { name: "Capture one real update for this check-in task" });
  await recordDialog.getByRole("button", { name: "Save record" }).click();
  await expect(recordDialog).toBeHidden();
  await reloadRefused;
  await expect(panel.getByTestId("task-record")).toHaveCount(1);
  await expect(page.getByText("Couldn't submit the record. Please try again.")).toHaveCount(0);
  expect(await page.evaluate(() => sessionStorage.getItem("vantel-app-web:refresh:today"))).toBe("1");
});

test("a failed list load shows the banner above the empty view; an unknown journey is not found", async ({ page }) => {
  await registerFresh(page, "journey-fail");
  await page.route("**/api/v1/journeys", (route) => route.fulfill({ status: 500, body: "{}" }));
  await page.goto("/inbox/?tab=journeys");
  await expect(page.getByRole("alert").filter({ hasText: /\S/ })).toHaveText("Couldn't load journeys. Please try again.", LOADED);
  await expect(page.getByRole("button", { name: "Create your first journey" })).toBeVisible();
  await page.unroute("**/api/v1/journeys");

  // Another user's journey answers 404: the page says so without showing anything of it.
  const other = await seed(page, "POST", "/journeys", { title: "Mine", category: "life", generate_initial_stage: false });
  await registerFresh(page, "journey-other");
  await page.goto(`/journeys/${other.id}/`);
  await expect(page.getByRole("alert").filter({ hasText: /\S/ })).toHaveText("Couldn't load the journey detail. Please try again.", LOADED);
  await expect(page.getByText("Mine")).toHaveCount(0);
});
