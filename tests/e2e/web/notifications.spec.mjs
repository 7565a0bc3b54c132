// The Today top bar against the real service stand-in: notifications arriving live on the event stream,
// reminders raised as toasts, the full list paged forward and back, the language menu, and arranging the
// day with a preview that is confirmed.
import fs from "node:fs";
import path from "node:path";
import { test, expect as baseExpect } from "@playwright/test";
import { API, pushNotification, registerFresh, seed } from "../support/signed-in.mjs";

const expect = baseExpect.configure({ timeout: 15000 });

// Each test seeds its data through the service first; a busy machine needs the room.
test.describe.configure({ timeout: 120000 });

const SHOTS = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "artifacts", "screens");
const bell = (page) => page.locator("#notificationBell");
const badge = (page) => page.getByTestId("notification-badge");

test("a notification raised by the service appears live; a reminder shows its toast; reads are marked", async ({ page }) => {
  await registerFresh(page, "notif-live");
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  const before = await pushNotification(page, { type: "message", title: "Welcome aboard", message: "Glad you are here." });
  await page.goto("/today/");
  await expect(badge(page)).toHaveText("1");

  // Opened while loaded, then the same notification and a new one arrive: each counted once.
  await bell(page).click();
  const panel = page.getByRole("dialog", { name: "Notifications" });
  await expect(panel.getByText("Welcome aboard")).toBeVisible();
  await expect(panel.getByText("Just now")).toBeVisible();
  await pushNotification(page, { type: "alert", title: "Storage almost full", message: null });
  await expect(panel.getByText("Storage almost full")).toBeVisible();
  await expect(badge(page)).toHaveText("2");
  await expect(panel.getByText("2 unread")).toBeVisible();

  // A click marks one read (the service agrees), and nothing else happens.
  await panel.locator(`[data-notification-id="${before.id}"]`).click();
  await expect(badge(page)).toHaveText("1");
  await expect(panel.locator(`[data-notification-id="${before.id}"]`)).toHaveAttribute("data-unread", "false");
  await expect(page).toHaveURL(/\/today\/?$/);

  // A reminder with a task id: a toast with the snooze action, which moves the task.
  const task = await seed(page, "POST", "/tasks", { title: "Stretch break" });
  await pushNotification(page, { type: "task_reminder", title: "Stretch break", message: null, payload: { task_id: task.id } });
  const toast = page.locator("li[data-state=open]").filter({ hasText: "Stretch break" });
  await expect(toast.getByText("Your task is about to start.")).toBeVisible();
  await toast.getByRole("button", { name: "Snooze 10 min" }).click();
  await expect.poll(async () => (await seed(page, "GET", `/tasks/${task.id}`)).scheduled_at, { timeout: 10000 }).not.toBeNull();

  // Without a task id the action goes to the day's plan.
  await pushNotification(page, { type: "task_reminder", title: "Check the plan", message: "Look at what is next" });
  const viewToast = page.locator("li[data-state=open]").filter({ hasText: "Check the plan" });
  await expect(viewToast.getByRole("button", { name: "View", exact: true })).toBeVisible();

  // The press on the toast closed the panel; the bell opens it again.
  await expect(panel).toHaveCount(0);
  await bell(page).click();
  await panel.getByRole("button", { name: "Mark all read" }).click();
  await expect(badge(page)).toHaveCount(0);
  expect((await seed(page, "GET", "/notifications/unread-count")).unread_count).toBe(0);
  expect(errors).toEqual([]);
});

test("the full list pages forward and back over 45 notifications without repeating a row", async ({ page }) => {
  await registerFresh(page, "notif-pages");
  for (let i = 1; i <= 45; i++) await pushNotification(page, { type: i % 3 ? "message" : "task_completed", title: `Note ${String(i).padStart(2, "0")}` });
  await page.goto("/today/");
  await expect(badge(page)).toHaveText("45");
  await bell(page).click();
  await page.getByRole("button", { name: "View all notifications" }).click();

  const dialog = page.getByRole("dialog", { name: "All notifications" });
  const rows = dialog.locator("[data-notification-id]");
  await expect(dialog.getByText("45 unread")).toBeVisible();
  await expect(rows).toHaveCount(20);
  await expect(rows.first()).toContainText("Note 45");
  await dialog.getByRole("button", { name: "Load more" }).click();
  await expect(rows).toHaveCount(40);
  await dialog.getByRole("button", { name: "Next" }).click();
  await expect(rows).toHaveCount(45);
  await expect(dialog.getByRole("button", { name: "Load more" })).toHaveCount(0);
  await expect(dialog.getByRole("button", { name: "Next" })).toBeDisabled();
  await expect(dialog.getByText("Showing 1-45 of 45")).toBeVisible();

  await dialog.getByRole("button", { name: "Previous" }).click();
  await expect(dialog.getByTestId("notification-page")).toHaveText("2");
  await dialog.getByRole("button", { name: "Previous" }).click();
  await expect(rows).toHaveCount(20);
  await dialog.getByRole("button", { name: "Next" }).click();
  await dialog.getByRole("button", { name: "Next" }).click();
  await expect(rows).toHaveCount(45);
  const ids = await rows.evaluateAll((els) => els.map((el) => el.getAttribute("data-notification-id")));
  expect(new Set(ids).size).toBe(45);
  await expect(dialog.getByText("Showing 1-45 of 45")).toBeVisible();

  // Filters work on what is loaded; the read filter asks the service again.
  await dialog.getByPlaceholder("Search notifications...").fill("note 0");
  await expect(rows).toHaveCount(9);
  await dialog.getByPlaceholder("Search notifications...").fill("");
  await dialog.getByRole("combobox", { name: "Type" }).selectOption("task_completed");
  await expect(rows).toHaveCount(15);
  await dialog.getByRole("combobox", { name: "Type" }).selectOption("all");
  await dialog.getByPlaceholder("Search notifications...").fill("zebra");
  await expect(dialog.getByText("Showing 0 of 45")).toBeVisible();
  await dialog.getByPlaceholder("Search notifications...").fill("");
  // Reads marked here reach the bell behind the dialog.
  await rows.first().click();
  await expect(badge(page)).toHaveText("44");
  await dialog.getByRole("button", { name: "Mark all read" }).click();
  await expect(dialog.getByText("0 unread")).toBeVisible();
  await expect(badge(page)).toHaveCount(0);
  await dialog.getByRole("combobox", { name: "Status" }).selectOption("unread");
  await expect(dialog.getByText("No notifications")).toBeVisible();
  await dialog.getByRole("button", { name: "Close" }).click();
  await expect(dialog).toHaveCount(0);
});

test("arranging the day previews new times and confirms them; optimizing too", async ({ page }) => {
  await registerFresh(page, "arrange");
  const yesterday = new Date(Date.now() - 30 * 3600e3).toISOString();
  const overdue = [];
  for (const title of ["Send the invoice", "Book the dentist"]) {
    const task = await seed(page, "POST", "/tasks", { title });
    await seed(page, "PATCH", `/tasks/${task.id}`, { scheduled_at: yesterday, estimated_minutes: 20 });
    overdue.push(task);
  }
  await seed(page, "PATCH", "/settings/preferences", { today_entry_view_preference: "default" });
  await page.goto("/today/?taskView=timeline");
  await page.getByRole("button", { name: "Reschedule all" }).click();

  const dialog = page.locator("#scheduleArrangeModal");
  await expect(dialog.getByRole("heading", { name: "Reschedule all" })).toBeVisible();
  await expect(dialog.getByText("Proposed new times for 2 tasks", { exact: false })).toBeVisible();
  await expect(dialog.getByRole("heading", { name: "Rescheduled timeline" })).toBeVisible();
  await dialog.getByRole("button", { name: "Confirm reschedule" }).click();
  await expect(dialog).toBeHidden();
  await expect(page.getByRole("button", { name: "Reschedule all" })).toHaveCount(0);
  for (const task of overdue) {
    const stored = await seed(page, "GET", `/tasks/${task.id}`);
    expect(Date.parse(stored.scheduled_at)).toBeGreaterThan(Date.now());
  }

  // Undated tasks stay on today whatever the hour. Cancel leaves the times alone; confirm writes them.
  const loose = [];
  for (const title of ["Water the plants", "Tidy the desk"]) loose.push(await seed(page, "POST", "/tasks", { title }));
  await page.reload();
  await page.getByRole("button", { name: "Optimize schedule" }).first().click();
  await expect(dialog.getByRole("heading", { name: "Optimize schedule" })).toBeVisible();
  await expect(dialog.getByText("Optimization suggestions")).toBeVisible();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await expect(dialog).toBeHidden();
  for (const task of loose) expect((await seed(page, "GET", `/tasks/${task.id}`)).scheduled_at).toBeNull();
  await page.getByRole("button", { name: "Optimize schedule" }).first().click();
  await expect(dialog.getByRole("heading", { name: "Optimized timeline" })).toBeVisible();
  await dialog.getByRole("button", { name: "Confirm optimization" }).click();
  await expect(dialog).toBeHidden();
  for (const task of loose) expect((await seed(page, "GET", `/tasks/${task.id}`)).scheduled_at).not.toBeNull();
});

test("the top bar greets by name, switches language through the service and reloads on the energy toggle", async ({ page }) => {
  await registerFresh(page, "topbar");
  await page.goto("/today/");
  await expect(page.getByTestId("topbar-greeting")).toHaveText(/^(Good morning|Good afternoon|Good evening), Wren$/);
  await expect(page.getByTestId("topbar-status")).toHaveText(/right now$/);

  await page.locator("#energyBtn").click();
  await expect(page.locator("#energyBtn")).toHaveAttribute("aria-pressed", "true");
  expect((await seed(page, "GET", "/energy/mode")).mode).toBe("low");

  // A refused change says so in the words of the settings texts, and the language stays.
  const refuse = (route) =>
    route.request().method() === "PATCH" ? route.fulfill({ status: 500, contentType: "application/json", body: "{}" }) : route.continue();
  await page.route(`${API}/settings/preferences`, refuse);
  await page.getByRole("button", { name: "User avatar" }).click();
  await page.getByRole("menuitemradio", { name: "简体中文" }).click();
  const refused = page.locator("li[data-state=open]").filter({ hasText: "Could not update settings" });
  await expect(refused).toContainText("Please try again in a moment.");
  await expect(page.getByTestId("topbar-greeting")).toHaveText(/, Wren$/);
  await expect(page.getByTestId("topbar-greeting")).toHaveText(/^Good/);
  await page.unroute(`${API}/settings/preferences`, refuse);

  await page.getByRole("button", { name: "User avatar" }).click();
  await page.getByRole("menuitemradio", { name: "简体中文" }).click();
  await expect(page.getByText("界面文字和之后的 AI 回复将优先使用你的新语言。", { exact: true })).toBeVisible();
  await expect(page.getByTestId("topbar-greeting")).toHaveText(/^(早上好|下午好|晚上好), Wren$/);
  const prefs = await seed(page, "GET", "/settings/preferences");
  expect([prefs.ui_locale, prefs.content_locale]).toEqual(["zh-CN", "zh-CN"]);
});

// Rows whose middle is inside the area that scrolls them but is painted over by the footer.
const rowsUnderFooter = (dialog) =>
  dialog.evaluate((root) => {
    const footer = root.querySelector("footer");
    const scroller = (el) => {
      for (let node = el.parentElement; node && node !== root; node = node.parentElement) {
        if (["auto", "scroll"].includes(getComputedStyle(node).overflowY)) return node;
      }
      return root;
    };
    return [...root.querySelectorAll("[data-notification-id]")]
      .filter((row) => {
        const box = row.getBoundingClientRect();
        const area = scroller(row).getBoundingClientRect();
        const y = box.top + box.height / 2;
        if (y < area.top || y > area.bottom) return false;
        return footer.contains(document.elementFromPoint(box.left + box.width / 2, y));
      })
      .map((row) => row.textContent);
  });

for (const [locale, label, words] of [
  ["en-US", "en", { viewAll: "View all notifications", title: "All notifications" }],
  ["zh-CN", "zh", { viewAll: "查看全部通知", title: "全部通知" }],
]) {
  test(`screens of the notification centre in ${locale}: the footer stays below the rows`, async ({ page }) => {
    await registerFresh(page, `notif-shots-${label}`, { locale });
    for (let i = 1; i <= 25; i++)
      await pushNotification(page, { type: i % 2 ? "message" : "task_reminder", title: `${label} note ${i}`, message: "Two lines of text ".repeat(4) });
    fs.mkdirSync(SHOTS, { recursive: true });
    for (const [w, h] of [
      [1400, 1000],
      [375, 667],
    ]) {
      await page.setViewportSize({ width: w, height: h });
      await page.goto("/today/");
      await expect(badge(page)).toHaveText("25");
      await bell(page).click();
      if (w > 767) await page.getByRole("button", { name: words.viewAll }).click();
      const dialog = page.getByRole("dialog", { name: words.title });
      await expect(dialog.locator("[data-notification-id]")).toHaveCount(20);
      expect(await rowsUnderFooter(dialog)).toEqual([]);
      await page.screenshot({ path: path.join(SHOTS, `notification-centre-${label}-${w}.png`) });
    }
  });
}
