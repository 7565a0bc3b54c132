// The Today page against the real service stand-in: the next step, the timeline's actions, the plain-text
// mode with its saves, the draft kept across a reload and a change made elsewhere while editing.
import fs from "node:fs";
import path from "node:path";
import { test, expect as baseExpect } from "@playwright/test";

import { registerFresh, seed } from "../support/signed-in.mjs";

// The page waits for six service reads and a session check before it settles; a busy machine needs time.
const expect = baseExpect.configure({ timeout: 15000 });

const API = "http://127.0.0.1:5066/api/v1";
const ORIGIN = "http://127.0.0.1:5065";
const SHOTS = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "artifacts", "screens");

// Registers a fresh user in the page's cookie jar and returns a small client that calls as the interface.
async function signUp(page, tag) {
  const csrf = async () => (await (await page.request.get(`${API}/auth/csrf`)).json()).csrf_token;
  const call = async (method, path, data) => {
    const res = await page.request.fetch(`${API}${path}`, {
      method,
      data,
      headers: { Origin: ORIGIN, "X-CSRF-Token": await csrf() },
    });
    expect(res.ok(), `${method} ${path}: ${res.status()}`).toBeTruthy();
    return res.status() === 204 ? null : res.json();
  };
  await call("POST", "/auth/register", { email: `today-${tag}-${Date.now()}@example.test`, password: "warm-start-1", display_name: "Dana" });
  return call;
}

test("a signed-in user sees the starter card, the next step and acts on the timeline", async ({ page }) => {
  const call = await signUp(page, "timeline");
  const task = await call("POST", "/tasks", { title: "Write the weekly update" });
  await call("POST", `/tasks/${task.id}/steps`, { title: "Open last week's notes" });
  await call("POST", "/tasks", { title: "Pick up the parcel" });

  await page.goto("/today/");
  await expect(page.getByRole("heading", { name: "Tell me everything you want to handle today" })).toBeVisible();
  await page.getByRole("button", { name: "Build today's plan" }).isDisabled();
  await page.getByRole("textbox", { name: "Tell me everything you want to handle today" }).press("Enter");
  await expect(page.getByRole("button", { name: "Build today's plan" })).toBeDisabled();

  // "Execution" shows the next doable step and changes only the address.
  await page.getByRole("button", { name: "Execution" }).click();
  await expect(page).toHaveURL(/taskView=timeline/);
  await expect(page.getByRole("heading", { name: "Open last week's notes" })).toBeVisible();
  await expect(page.getByText("Task: Write the weekly update")).toBeVisible();

  const rows = page.getByTestId("timeline-row");
  await expect(rows).toHaveCount(2);
  await expect(page.getByRole("button", { name: "Tomorrow (0)" })).toBeVisible();

  // Complete one task through its menu; the list reloads and shows it done.
  const parcel = rows.filter({ hasText: "Pick up the parcel" });
  await parcel.getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name: "Complete task" }).click();
  await expect(parcel.locator("p.line-through")).toHaveText("Pick up the parcel");

  // Delete asks first; Cancel goes back to the menu.
  const weekly = rows.filter({ hasText: "Write the weekly update" });
  await weekly.getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name: "Delete task" }).click();
  await expect(page.getByText("Delete this task?")).toBeVisible();
  await page.getByRole("menuitem", { name: "Cancel" }).click();
  await expect(page.getByRole("menuitem", { name: "Complete task" })).toBeVisible();
  await page.getByRole("menuitem", { name: "Delete task" }).click();
  await page.getByRole("menuitem", { name: "Delete", exact: true }).click();
  await expect(rows).toHaveCount(1);
  await expect(page.getByRole("heading", { name: "Nothing is queued for today" })).toBeVisible();
});

test("the top bar's companion button keeps the task, the low-energy button shows its state, and one overdue task reads in the singular", async ({ page }) => {
  const call = await signUp(page, "topbar");
  const task = await call("POST", "/tasks", { title: "Write the weekly update" });
  await call("POST", `/tasks/${task.id}/steps`, { title: "Open last week's notes" });
  const late = await call("POST", "/tasks", { title: "Renew the passport" });
  await call("PATCH", `/tasks/${late.id}`, { scheduled_at: "2020-01-01T09:00:00Z" });
  await call("PATCH", "/settings/preferences", { today_entry_view_preference: "default" });

  await page.goto("/today/");
  await expect(page.getByRole("heading", { name: "Open last week's notes" })).toBeVisible();
  await expect(page.getByRole("link", { name: "Open companion mode" })).toHaveAttribute("href", new RegExp(`^/companion/?\\?task=${task.id}$`));
  await expect(page.getByText("1 overdue task", { exact: true })).toBeVisible();

  const energy = page.locator("#energyBtn");
  await expect(energy).toHaveAttribute("aria-pressed", "false");
  const off = await energy.evaluate((el) => getComputedStyle(el).backgroundColor);
  await energy.click();
  await expect(energy).toHaveAttribute("aria-pressed", "true");
  await expect.poll(() => energy.evaluate((el) => getComputedStyle(el).backgroundColor)).not.toBe(off);
});

const editor = (page) => page.getByRole("textbox", { name: "Today text list editor" });

test("the plain-text mode saves typed tasks, ticks boxes and keeps an unsaved draft across a reload", async ({ page }) => {
  const call = await signUp(page, "text");
  await call("POST", "/tasks", { title: "Reply to messages" });
  await call("PATCH", "/settings/preferences", { today_entry_view_preference: "text" });

  await page.goto("/today/");
  await expect(editor(page)).toBeVisible();
  await expect(page.getByTestId("task-text-status")).toContainText("4 lines");

  // A new task typed under today's header is saved after the pause.
  await editor(page).click();
  await page.keyboard.press("Control+End");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await page.keyboard.type("[] Prepare the meeting @15:30");
  await expect(page.getByTestId("sync-badge")).toHaveText(/Saved|Synced/);
  await expect
    .poll(async () => (await call("GET", "/tasks/day-sections?timezone=UTC")).today.map((t) => t.title))
    .toEqual(["Reply to messages", "Prepare the meeting"]);

  // Ticking the first box completes that task.
  await page.getByText("Reply to messages").click();
  await page.keyboard.press("Home");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.type("x");
  await expect(page.getByTestId("task-text-status")).toContainText("1 done");
  await expect.poll(async () => (await call("GET", "/tasks/day-sections?timezone=UTC")).today[0].status).toBe("completed");

  // Backspace at the start of the tomorrow header removes the blank line above it; a second one, which
  // would join the header to the task line, does nothing. Only a blank line changed, so nothing is saved
  // and the line stays removed.
  await page.locator(".cm-taskTextHeader").nth(1).click();
  await page.keyboard.press("Home");
  await page.keyboard.press("Backspace");
  await expect(page.getByTestId("task-text-status")).toContainText("4 lines");
  await page.keyboard.press("Backspace");
  await expect(editor(page)).toContainText("Prepare the meeting @15:30");
  await expect(page.locator(".cm-taskTextHeader")).toHaveCount(2);
  await expect(page.getByTestId("task-text-status")).toContainText("4 lines");

  // A line with a mistake is held back, listed, and survives a reload as a restored draft.
  await page.keyboard.press("Control+End");
  await page.keyboard.press("Enter");
  await page.keyboard.type("[y] Water the plants");
  await expect(page.getByText("Line 5: Invalid checkbox syntax. Use [] or [x], then add a space before the text")).toBeVisible();
  await expect(page.getByTestId("sync-badge")).toHaveText("Local draft");
  await page.reload();
  await expect(page.getByText("Your unsaved local draft from the previous session has been restored.")).toBeVisible();
  await expect(editor(page)).toContainText("[y] Water the plants");
});

test("a change made elsewhere while editing is told beside the editor without taking the focus, and the latest version can replace the draft", async ({
  page,
}) => {
  const call = await signUp(page, "conflict");
  await call("POST", "/tasks", { title: "Book the dentist" });
  await page.goto("/today/?taskView=text");
  await expect(editor(page)).toContainText("Book the dentist");

  // An unfinished line keeps the draft local while another device adds a task.
  await page.getByText("Book the dentist").click();
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  await page.keyboard.type("  [y] orphan without a box");
  await expect(page.getByTestId("sync-badge")).toHaveText("Local draft");
  await call("POST", "/tasks", { title: "Added on the phone" });

  // The refresh is pressed by the page's code (as a reload asked by the page): the focus stays in the editor.
  await page.getByRole("button", { name: "Refresh" }).evaluate((button) => button.click());
  const notice = page.getByRole("status").filter({ hasText: "Another entry point updated" });
  await expect(notice).toContainText("F6");
  await expect(page.getByRole("dialog")).toHaveCount(0);
  await expect(page.locator(".cm-content")).toBeFocused();
  // One key to the notice's buttons, Escape back.
  await page.keyboard.press("F6");
  await expect(notice.getByRole("button", { name: "Copy current draft" })).toBeFocused();
  await page.keyboard.press("Escape");
  await expect(page.locator(".cm-content")).toBeFocused();
  await notice.getByRole("button", { name: "Resolve conflict" }).click();
  const dialog = page.getByRole("dialog", { name: "Remote changes detected" });
  await expect(dialog).toBeVisible();
  // The remote version's time as a date and time of the user's language, never the raw stamp.
  await expect(dialog.getByText(/^Remote version synced at \d{2}\/\d{2}, \d{2}:\d{2}$/)).toBeVisible();
  await expect(page.getByTestId("sync-badge")).toHaveText("Conflict detected");
  await dialog.getByRole("button", { name: "Cancel" }).first().click();
  await expect(page.getByRole("button", { name: "Resolve conflict" })).toBeVisible();
  await page.getByRole("button", { name: "Resolve conflict" }).click();
  await page.getByRole("dialog", { name: "Remote changes detected" }).getByRole("button", { name: "Replace with latest" }).click();
  await expect(editor(page)).toContainText("Added on the phone");
  await expect(page.locator(".cm-content")).toBeFocused();
  await expect(editor(page)).not.toContainText("orphan without a box");
  await expect(page.getByTestId("sync-badge")).toHaveText("Synced");
});

test("a failed preference read shows the default view with a retry instead of a skeleton", async ({ page }) => {
  await signUp(page, "prefs");
  let fail = true;
  await page.route(`${API}/settings/preferences`, (route) => (fail ? route.fulfill({ status: 500, body: "{}" }) : route.fallback()));
  await page.goto("/today/");
  await expect(page.getByText("Your view preference could not be loaded. Showing the default view.")).toBeVisible();
  await expect(page.getByRole("heading", { name: "Tell me everything you want to handle today" })).toBeVisible();
  fail = false;
  await page.getByRole("button", { name: "Retry" }).click();
  await expect(page.getByText("Your view preference could not be loaded. Showing the default view.")).toBeHidden();
});

// The timeline with its overdue banner and the plain-text mode's conflict dialog, in both languages, at
// the desktop and the phone size; the screenshots go to tests/e2e/artifacts/screens.
for (const [locale, texts] of [
  [
    "en-US",
    { overdue: "1 overdue task", refresh: "Refresh", dialog: "Remote changes detected", synced: /^Remote version synced at \d{2}\/\d{2}, \d{2}:\d{2}$/ },
  ],
  ["zh-CN", { overdue: "1 个逾期任务", refresh: "刷新", dialog: "检测到远端变更", synced: /^远端版本同步于 \d{2}\/\d{2} \d{2}:\d{2}$/ }],
]) {
  test(`the timeline and the conflict dialog in ${locale}, at both sizes`, async ({ page }) => {
    await registerFresh(page, "today-shots", { locale });
    const task = await seed(page, "POST", "/tasks", { title: locale === "zh-CN" ? "写周报" : "Write the weekly update" });
    await seed(page, "POST", `/tasks/${task.id}/steps`, { title: locale === "zh-CN" ? "打开上周的笔记" : "Open last week's notes" });
    const late = await seed(page, "POST", "/tasks", { title: locale === "zh-CN" ? "续办护照" : "Renew the passport" });
    await seed(page, "PATCH", `/tasks/${late.id}`, { scheduled_at: "2020-01-01T09:00:00Z" });
    await seed(page, "PATCH", "/settings/preferences", { today_entry_view_preference: "default" });
    fs.mkdirSync(SHOTS, { recursive: true });
    for (const [w, h] of [
      [1400, 1000],
      [375, 667],
    ]) {
      await page.setViewportSize({ width: w, height: h });
      await page.goto("/today/");
      await expect(page.getByText(texts.overdue, { exact: true })).toBeVisible();
      await page.screenshot({ path: path.join(SHOTS, `today-timeline-${locale}-${w}.png`) });
    }

    // A line with a mistake keeps the draft local while another device adds a task.
    await page.goto("/today/?taskView=text");
    await page.locator(".cm-line", { hasText: task.title }).click();
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.keyboard.type("  [y");
    await seed(page, "POST", "/tasks", { title: locale === "zh-CN" ? "手机上加的" : "Added on the phone" });
    await page.getByRole("button", { name: texts.refresh }).click();
    await page.getByRole("button", { name: locale === "zh-CN" ? "解决冲突" : "Resolve conflict" }).click();
    const dialog = page.getByRole("dialog", { name: texts.dialog });
    await expect(dialog.getByText(texts.synced)).toBeVisible();
    for (const [w, h] of [
      [1400, 1000],
      [375, 667],
    ]) {
      await page.setViewportSize({ width: w, height: h });
      await expect(dialog.getByText(texts.synced)).toBeVisible();
      await page.screenshot({ path: path.join(SHOTS, `today-conflict-${locale}-${w}.png`) });
    }
  });
}
