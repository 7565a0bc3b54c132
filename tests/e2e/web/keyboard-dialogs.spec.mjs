// Every dialog, drop-down and menu of the Today and focus pages driven by keyboard alone: it opens from its
// control with the focus inside, Tab and Shift+Tab never leave it, Escape closes it and the focus is back
// on the control that opened it.
import { test, expect as baseExpect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";
import { registerFresh, seed } from "../support/signed-in.mjs";

const expect = baseExpect.configure({ timeout: 15_000 });

test.describe.configure({ timeout: 120_000 });

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

const holdsFocus = (locator) => locator.evaluate((element) => element.contains(document.activeElement));
const focusedName = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    return `${element?.tagName} ${element?.getAttribute("aria-label") ?? element?.textContent?.trim().slice(0, 40) ?? ""}`;
  });

// Opens the popup with Enter on `opener` (or with `open`), then checks the focus through Tab, Shift+Tab
// and Escape. `after` runs while the popup is open, before Escape.
async function walk(page, { opener, popup, open, after }) {
  await opener.focus();
  if (open) await open();
  else await page.keyboard.press("Enter");
  await expect(popup).toBeVisible();
  await expect.poll(() => holdsFocus(popup), { message: "the focus moves into the popup" }).toBe(true);
  for (const key of [...Array(12).fill("Tab"), ...Array(4).fill("Shift+Tab")]) {
    await page.keyboard.press(key);
    expect(await holdsFocus(popup), `after ${key} the focus is on ${await focusedName(page)}`).toBe(true);
  }
  if (after) await after();
  await page.keyboard.press("Escape");
  await expect(popup).toBeHidden();
  await expect(opener).toBeFocused();
}

test("Today: the AI helper, the notification drop-down and centre, the avatar menu, the row menu and the arranging dialog", async ({ page }) => {
  await page.setViewportSize({ width: 1400, height: 1000 });
  await registerFresh(page, "keyboard-today");
  await seed(page, "POST", "/onboarding/complete", {});
  await seed(page, "POST", "/tasks", { title: "Pick up the parcel" });
  const overdue = await seed(page, "POST", "/tasks", { title: "Return the library books" });
  await seed(page, "PATCH", `/tasks/${overdue.id}`, { scheduled_at: new Date(Date.now() - 26 * 3600_000).toISOString(), estimated_minutes: 20 });
  await page.goto("/today/?taskView=timeline");
  await expect(page.getByTestId("timeline-row").first()).toBeVisible();

  await walk(page, { opener: page.locator("#aiFabDesktop"), popup: page.getByRole("dialog", { name: "AI helper" }) });

  const bell = page.locator("#notificationBell");
  const dropdown = page.getByRole("dialog", { name: "Notifications" });
  await walk(page, { opener: bell, popup: dropdown });

  // The full list opens from the drop-down's footer and gives the focus back to the bell.
  const centre = page.getByRole("dialog", { name: "All notifications" });
  await walk(page, {
    opener: bell,
    popup: centre,
    open: async () => {
      await page.keyboard.press("Enter");
      await dropdown.getByRole("button", { name: "View all notifications" }).focus();
      await page.keyboard.press("Enter");
    },
  });

  // Menus move with the arrow keys.
  const avatarMenu = page.getByRole("menu");
  await walk(page, {
    opener: page.getByRole("button", { name: "User avatar" }),
    popup: avatarMenu,
    after: async () => {
      const first = await focusedName(page);
      await page.keyboard.press("ArrowDown");
      await expect.poll(() => focusedName(page)).not.toBe(first);
      await expect(page.locator(":focus")).toHaveAttribute("role", /menuitem/);
    },
  });

  // The row menu moves with the arrow keys too, into the delete question and back.
  const rowMenu = page.getByRole("menu");
  await walk(page, {
    opener: page.getByTestId("timeline-row").first().getByRole("button", { name: "More actions" }),
    popup: rowMenu,
    after: async () => {
      await page.keyboard.press("ArrowDown");
      await expect(page.locator(":focus")).toHaveAttribute("role", "menuitem");
      const first = await focusedName(page);
      await page.keyboard.press("ArrowDown");
      await expect.poll(() => focusedName(page)).not.toBe(first);
      await page.keyboard.press("End");
      await expect(page.locator(":focus")).toHaveText("Delete task");
      await page.keyboard.press("Enter");
      await expect(rowMenu.getByText("Delete this task?")).toBeVisible();
      await expect(page.locator(":focus")).toHaveText("Cancel");
      await page.keyboard.press("ArrowDown");
      await expect(page.locator(":focus")).toHaveText("Delete");
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("Enter");
      await expect(page.locator(":focus")).toHaveText("Delete task");
    },
  });

  const reschedule = page.getByRole("button", { name: "Reschedule all" });
  const arranging = page.getByRole("dialog", { name: "Reschedule all" });
  await walk(page, { opener: reschedule, popup: arranging, after: () => expect(arranging.getByRole("button", { name: "Confirm reschedule" })).toBeVisible() });
});

test("focus page: the stuck menu and the distraction pad", async ({ page }) => {
  await registerFresh(page, "keyboard-focus");
  const task = await seed(page, "POST", "/tasks", { title: "Call the bank" });
  const step = await seed(page, "POST", `/tasks/${task.id}/steps`, { title: "Find the number" });
  await page.goto(`/focus?task=${task.id}&step=${step.id}`);
  await expect(page.getByRole("button", { name: "Finish this step" })).toBeVisible();

  await walk(page, { opener: page.getByRole("button", { name: "Stuck" }), popup: page.getByRole("dialog", { name: "Getting stuck is normal." }) });

  const pad = page.getByRole("dialog", { name: "Catch the distraction rabbit" });
  await walk(page, {
    opener: page.getByRole("button", { name: "Capture distraction" }),
    popup: pad,
    after: () => expect(pad.getByPlaceholder("Write it down, then let it go...")).toBeVisible(),
  });
});

test("settings: the reminder-style picker moves its tick with the arrow keys and takes it with Enter; Escape keeps the stored style", async ({ page }) => {
  await page.setViewportSize({ width: 1400, height: 1000 });
  await registerFresh(page, "keyboard-reminder");
  await page.goto("/settings");
  const picker = page.getByRole("button", { name: /^Choose a reminder style/ });
  await expect(picker).toHaveText("Standard");
  const group = page.getByRole("radiogroup", { name: "Reminder style" });
  const option = (name) => group.getByRole("radio", { name: new RegExp(`^${name}`) });

  await picker.focus();
  await page.keyboard.press("Enter");
  await expect(option("Standard")).toBeFocused();
  await page.keyboard.press("ArrowDown");
  await expect(option("Gentle")).toBeFocused();
  await expect(option("Gentle")).toHaveAttribute("aria-checked", "true");
  await page.keyboard.press("Escape");
  await expect(group).toBeHidden();
  await expect(picker).toBeFocused();
  await expect(picker).toHaveText("Standard");

  // The reminder style's write (the first load may still be saving the language).
  const saved = page.waitForResponse(
    (r) => r.request().method() === "PATCH" && r.url().endsWith("/settings/preferences") && "reminder_style" in r.request().postDataJSON(),
  );
  await page.keyboard.press("Enter");
  await expect(option("Standard")).toBeFocused();
  await page.keyboard.press("ArrowUp");
  await expect(option("Guardrail")).toBeFocused();
  await page.keyboard.press("Enter");
  expect((await saved).request().postDataJSON()).toEqual({ reminder_style: "guardrail" });
  await expect(group).toBeHidden();
  await expect(picker).toHaveText("Guardrail");
});
