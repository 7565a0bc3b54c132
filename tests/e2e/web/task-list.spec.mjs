// The task list against the real service stand-in: sections by status, search as you type with the
// status filter, paging of the finished lists, and actions that succeed or fail visibly.
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";
import { callService, registerFresh, seed } from "../support/signed-in.mjs";

test.use({ viewport: { width: 1400, height: 1000 } });
test.describe.configure({ timeout: 120_000 });
const LOADED = { timeout: 20_000 };

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

const rows = (section) => section.locator("ol > li");

test("sections, search with the status filter, and task actions", async ({ page }) => {
  await registerFresh(page, "list");
  const made = {};
  for (const title of ["Renew passport", "Book dentist", "Water the plants", "Passport photos", "Old receipts"]) {
    made[title] = await seed(page, "POST", "/tasks", { title, density: 1 });
  }
  await seed(page, "POST", "/tasks/decompose", { task_id: made["Book dentist"].id, title: "Book dentist", density: 1 });
  await seed(page, "POST", `/tasks/${made["Renew passport"].id}/steps`, { title: "Find the old passport" });
  await seed(page, "PATCH", `/tasks/${made["Water the plants"].id}`, { status: "draft" });
  await seed(page, "POST", `/tasks/${made["Passport photos"].id}/complete`);
  await seed(page, "PATCH", `/tasks/${made["Old receipts"].id}`, { status: "archived" });

  await page.goto("/tasks/");
  await expect(page.getByRole("heading", { name: "Tasks (5)" })).toBeVisible(LOADED);
  const inProgress = page.getByRole("region", { name: "In progress" });
  await expect(rows(inProgress)).toHaveCount(2);
  await expect(rows(page.getByRole("region", { name: "Needs breakdown" }))).toHaveCount(1);
  // Finished sections start collapsed, with their counts.
  await expect(page.getByRole("button", { name: "Completed (1)" })).toHaveAttribute("aria-expanded", "false");
  await expect(page.getByRole("button", { name: "Archived (1)" })).toBeVisible();

  // Search as you type; the filter narrows the search to its statuses.
  const search = page.getByRole("searchbox", { name: "Search tasks" });
  await search.pressSequentially("passport");
  await expect(page.getByText("2 results")).toBeVisible();
  const results = page.getByRole("region", { name: "Search results (2)" });
  await expect(rows(results)).toHaveCount(2);
  await page.getByRole("button", { name: "Completed", exact: true }).last().click();
  await expect(page.getByText("1 result", { exact: true })).toBeVisible();
  // A row that leaves is animated out first.
  await expect(rows(page.getByRole("region", { name: "Search results (1)" }))).toHaveCount(1);
  await expect(rows(page.getByRole("region", { name: "Search results (1)" }))).toContainText("Passport photos");
  await search.fill("zebra");
  await expect(page.getByText("No matching tasks")).toBeVisible();
  await expect(page.getByText("Try a different keyword.")).toBeVisible();
  await page.getByRole("button", { name: "Clear search" }).click();
  await expect(page.getByText("1 result", { exact: true })).toBeHidden();
  // One filter shows only its section, even when empty.
  await page.getByRole("button", { name: "Deferred", exact: true }).click();
  await expect(page.getByRole("region", { name: "Deferred" })).toContainText("No tasks yet");
  await page.getByRole("button", { name: "All", exact: true }).click();

  // A failing action says so and leaves the list as it was.
  const dentist = rows(inProgress).filter({ hasText: "Book dentist" });
  await page.route("**/api/v1/tasks/*/complete", (route) => route.abort());
  await dentist.getByRole("button", { name: "More actions", exact: true }).click();
  await page.getByRole("menuitem", { name: "Complete task" }).click();
  await expect(page.getByText("The task was not changed. Please try again.", { exact: true })).toBeVisible();
  await expect(rows(inProgress)).toHaveCount(2);
  await page.unroute("**/api/v1/tasks/*/complete");

  // A successful one reloads the lists.
  await dentist.getByRole("button", { name: "More actions", exact: true }).click();
  await page.getByRole("menuitem", { name: "Complete task" }).click();
  await expect(rows(inProgress)).toHaveCount(1);
  await expect(page.getByRole("button", { name: "Completed (2)" })).toBeVisible();
  expect((await callService(page, "GET", `/tasks/${made["Book dentist"].id}`)).data.status).toBe("completed");

  // A task opens its page with the list as its source.
  await rows(inProgress).getByText("Renew passport").click();
  await expect(page).toHaveURL(new RegExp(`/task/${made["Renew passport"].id}/?\\?from=tasks$`), LOADED);
});

test("the Needs breakdown card, filter and row labels agree: open tasks without steps count there", async ({ page }) => {
  await registerFresh(page, "list-breakdown");
  const made = {};
  for (const title of ["Plan trip", "Sort photos", "Fix bike", "Draft letter", "Call plumber"]) {
    made[title] = await seed(page, "POST", "/tasks", { title, density: 1 });
  }
  await seed(page, "POST", `/tasks/${made["Fix bike"].id}/steps`, { title: "Pump the tyres" });
  await seed(page, "PATCH", `/tasks/${made["Draft letter"].id}`, { status: "draft" });
  await seed(page, "PATCH", `/tasks/${made["Call plumber"].id}`, { status: "deferred" });

  await page.goto("/tasks/");
  await expect(page.getByRole("heading", { name: "Tasks (5)" })).toBeVisible(LOADED);
  const card = (label) => page.locator("button[aria-pressed]").filter({ hasText: label }).first().locator("span").last();
  await expect(card("Needs breakdown")).toHaveText("4");
  await expect(card("In progress")).toHaveText("1");
  const needs = page.getByRole("region", { name: "Needs breakdown" });
  await expect(rows(needs)).toHaveCount(4);
  await expect(rows(page.getByRole("region", { name: "In progress" }))).toHaveText([/Fix bike/]);
  // Every row that carries the label is in that section.
  await expect(page.locator("ol > li").filter({ hasText: "Needs breakdown" })).toHaveCount(4);

  await page.getByRole("button", { name: "Needs breakdown", exact: true }).last().click();
  await expect(rows(needs)).toHaveCount(4);
  await expect(needs).not.toContainText("No tasks yet");
  for (const title of ["Plan trip", "Sort photos", "Draft letter", "Call plumber"]) await expect(needs).toContainText(title);
});

test("the finished lists load 50 at a time", async ({ page }) => {
  await registerFresh(page, "paging");
  for (let i = 0; i < 60; i++) {
    const task = await seed(page, "POST", "/tasks", { title: `Done ${i}`, density: 1 });
    await seed(page, "POST", `/tasks/${task.id}/complete`);
  }
  await page.goto("/tasks/");
  await page.getByRole("button", { name: "Completed (60)" }).click({ timeout: 20_000 });
  const completed = page.getByRole("region", { name: "Completed" });
  await expect(rows(completed)).toHaveCount(50);
  await expect(page.getByText("Loaded 50 / 60")).toBeVisible();
  const before = await rows(completed).evaluateAll((items) => items.map((item) => item.dataset.taskId));
  // By keyboard: the focus goes on to the first row the page brought, never to the page's body.
  await page.getByRole("button", { name: "Load more Completed" }).focus();
  await page.keyboard.press("Enter");
  await expect(rows(completed)).toHaveCount(60);
  await expect(page.getByText(/Loaded \d+ \/ 60/)).toBeHidden();
  const firstNew = await rows(completed).evaluateAll((items, shown) => items.find((item) => !shown.includes(item.dataset.taskId))?.dataset.taskId, before);
  await expect(completed.locator(`li[data-task-id="${firstNew}"] button`).first()).toBeFocused();
});

// On a phone a row's menu opened mid-screen has less room below than it is tall: it stays inside the
// window and scrolls, so its last entry can still be reached and used.
test.describe("on a phone", () => {
  test.use({ viewport: { width: 375, height: 667 } });

  test("a row's menu stays on screen and its last entry is reachable", async ({ page }) => {
    await registerFresh(page, "list-phone");
    for (const title of ["Renew passport", "Book dentist", "Water the plants", "Call the bank"]) await seed(page, "POST", "/tasks", { title, density: 1 });
    await page.goto("/tasks/");
    await expect(page.getByRole("heading", { name: "Tasks (4)" })).toBeVisible(LOADED);
    const row = page.getByRole("listitem").filter({ hasText: "Water the plants" });
    const more = row.getByRole("button", { name: "More actions", exact: true });
    // The row sits in the middle of the window, where neither side has room for the whole menu.
    await more.evaluate((button) => window.scrollBy(0, button.getBoundingClientRect().top - window.innerHeight / 2));
    await more.click();
    const menu = page.getByRole("menu");
    await expect(menu).toBeVisible();
    const box = await menu.boundingBox();
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(375);
    expect(box.y + box.height).toBeLessThanOrEqual(667);
    await menu.getByRole("menuitem", { name: "Delete task" }).click();
    await expect(page.getByText("Delete this task?")).toBeVisible();
  });
});
