// Overlap rows of the bell's "Mark all read", the settings page's preferences and a journey's status.
import { expect } from "@playwright/test";
import { pushNotification } from "../../support/signed-in.mjs";

const LOADED = { timeout: 20_000 };
// A press on a control that is busy with the one before: the user's click reaches it (the browser does
// not wait for it to be free, as the driver's own actionability checks would), and the page ignores it.
const AS_USER = { force: true };
const clickOf = (quick, whileHeld) => (quick || whileHeld ? AS_USER : {});

// The bell: its unread count as the service keeps it and as the badge shows it (no badge: none).
const bell = (page) => page.locator("#notificationBell");
const panel = (page) => page.getByRole("dialog", { name: "Notifications" });
async function storedUnread(api) {
  return (await api.get("/notifications/unread-count")).unread_count;
}
async function shownUnread(page) {
  const badge = page.getByTestId("notification-badge");
  return (await badge.count()) === 0 ? 0 : Number(await badge.textContent());
}
async function markAllRead(page, { quick = false, whileHeld = false } = {}) {
  if (!(await panel(page).isVisible())) await bell(page).click();
  const button = panel(page).getByRole("button", { name: "Mark all read" });
  if (!quick) return button.click(clickOf(quick, whileHeld));
  // The second of two quick presses finds the button gone once the first has marked everything, also
  // when the first one's reply takes it away between a look and the click.
  await button.click({ ...AS_USER, timeout: 2000 }).catch(async (error) => {
    if ((await button.count()) > 0) throw error;
  });
}

// The settings page's time estimate and notification switch, by what the page names them.
const ESTIMATES = { conservative: "Generous", normal: "Normal", aggressive: "Tight" };
const estimates = (page) => page.getByRole("radiogroup", { name: "Time estimates" });
async function openSettings(page, api, preferences) {
  await api.patch("/settings/preferences", preferences);
  await page.goto("/settings");
  await expect(estimates(page)).toBeVisible(LOADED);
}

export default [
  {
    area: "bell",
    name: "mark all read",
    async open({ page, api }) {
      // The worker's account keeps what earlier rows raised: this row starts from nothing unread.
      await api.post("/notifications/read", { notification_ids: null });
      await pushNotification(page, { type: "message", title: "First note", message: null });
      await pushNotification(page, { type: "alert", title: "Second note", message: null });
      await page.goto("/today/");
      await expect(page.getByTestId("notification-badge")).toHaveText("2", LOADED);
      return {};
    },
    async press({ page, quick, whileHeld }) {
      // While the first press's reply is held a reminder arrives: it was not seen at the press, so it
      // stays unread; the button, busy, takes no second press.
      if (whileHeld) {
        // Its own title: the worker's account keeps the reminders earlier rows raised.
        const title = `Arrived meanwhile ${Date.now()}`;
        await pushNotification(page, { type: "task_reminder", title, message: null });
        await expect(panel(page).getByText(title)).toBeVisible();
      }
      await markAllRead(page, { quick, whileHeld });
    },
    write: { method: "POST", url: /\/api\/v1\/notifications\/read$/ },
    load: { method: "GET", url: /\/api\/v1\/notifications(\?|$)/ },
    // The window gaining the focus loads the list again.
    reload: ({ page }) => page.evaluate(() => window.dispatchEvent(new Event("focus"))),
    stored: ({ api }) => storedUnread(api),
    shown: ({ page }) => shownUnread(page),
    expectTwice: () => 0,
    expectHeld: () => 1,
    expectChange: () => 0,
  },
  {
    area: "settings",
    name: "time estimate",
    values: ["conservative", "aggressive"],
    async open({ page, api }) {
      await openSettings(page, api, { time_estimation_preference: "normal" });
      return {};
    },
    async press({ page, value, quick, whileHeld }) {
      await estimates(page).getByRole("radio", { name: ESTIMATES[value] }).click(clickOf(quick, whileHeld));
    },
    write: { method: "PATCH", url: /\/api\/v1\/settings\/preferences$/ },
    stored: async ({ api }) => (await api.get("/settings/preferences")).time_estimation_preference,
    shown: async ({ page }) => {
      const checked = estimates(page).locator('[role="radio"][aria-checked="true"]');
      const label = (await checked.textContent())?.trim();
      return Object.keys(ESTIMATES).find((key) => ESTIMATES[key] === label) ?? null;
    },
    expectTwice: () => "conservative",
    // The second choice waits for the first and is the one stored.
    expectHeld: ({ values }) => values[1],
  },
  {
    area: "settings",
    name: "notification switch",
    async open({ page, api }) {
      await openSettings(page, api, { notification_enabled: true });
      return {};
    },
    async press({ page, quick, whileHeld }) {
      await page.getByRole("switch", { name: "Notifications" }).click(clickOf(quick, whileHeld));
    },
    write: { method: "PATCH", url: /\/api\/v1\/settings\/preferences$/ },
    stored: async ({ api }) => (await api.get("/settings/preferences")).notification_enabled,
    shown: async ({ page }) => (await page.getByRole("switch", { name: "Notifications" }).getAttribute("aria-checked")) === "true",
    // A switch acts once per press: the second click of a double-click, and a press while the first
    // one's change is saved, turn nothing; off is stored and shown.
    expectTwice: () => false,
    expectHeld: () => false,
  },
  {
    area: "journeys",
    name: "pause",
    async open({ page, api }) {
      const journey = await api.post("/journeys", { title: "Morning runs", category: "fitness", generate_initial_stage: false });
      await page.goto(`/journeys/${journey.id}`);
      await expect(page.getByTestId("journey-status")).toHaveText("Active", LOADED);
      return { id: journey.id };
    },
    async press({ page, quick, whileHeld }) {
      await page.getByRole("button", { name: /^(Pause journey|Resume)$/ }).click(clickOf(quick, whileHeld));
    },
    write: { method: "POST", url: /\/api\/v1\/journeys\/[^/]+\/status$/ },
    stored: async ({ api, ctx }) => (await api.get(`/journeys/${ctx.id}`)).status,
    shown: async ({ page }) => ((await page.getByTestId("journey-status").textContent()) ?? "").trim().toLowerCase(),
    // A press while the pause is on its way is no second change.
    expectHeld: () => "paused",
  },
];
