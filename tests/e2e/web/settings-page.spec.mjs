// The settings page against the real service stand-in: preferences that persist, the language switch,
// the assistant personalisation, the avatar upload and the account deletion guarded by the typed word,
// after which nothing of the user is left in the stand-in's database or upload folder.
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";
import { repoRoot } from "../support/service.mjs";

// The stand-in's own SQLite driver, to look into its database the way an auditor would.
const Database = createRequire(path.join(repoRoot, "service", "package.json"))("better-sqlite3");

const API = "http://127.0.0.1:5066/api/v1";
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");

let counter = 0;
const freshEmail = (tag) => `${tag}-${Date.now()}-${counter++}@example.test`;

// Registers a fresh user from a page of the web origin, so the session cookie is the browser's own.
async function signUp(page, { locale = "en-US", displayName = "Wren" } = {}) {
  await page.goto("/blank.html");
  const email = freshEmail("settings");
  const user = await page.evaluate(
    async ({ api, email, displayName, locale }) => {
      const csrf = await (await fetch(api + "/auth/csrf", { credentials: "include", cache: "no-store" })).json();
      const res = await fetch(api + "/auth/register", {
        method: "POST",
        credentials: "include",
        headers: { "Content-Type": "application/json", "X-CSRF-Token": csrf.csrf_token, "X-Quorve-UI-Locale": locale },
        body: JSON.stringify({ email, password: "warm-start-1", display_name: displayName }),
      });
      if (res.status !== 201) throw new Error(`register: ${res.status}`);
      return (await res.json()).user;
    },
    { api: API, email, displayName, locale },
  );
  if (locale !== "en-US") {
    await page.evaluate((value) => (document.cookie = `larkspan-ui-locale=${value}; path=/`), locale);
  }
  return { ...user, email };
}

async function readPreferences(page) {
  return page.evaluate(async (api) => (await fetch(api + "/settings/preferences", { credentials: "include" })).json(), API);
}

// Until the service holds `values`: a change made while an earlier write is out rides on the write
// after it, so a test that lists the writes one by one waits for each before the next change.
const stored = (page, values) => expect.poll(() => readPreferences(page)).toMatchObject(values);

async function openSettings(page) {
  await page.goto("/settings/");
  await expect(page.getByTestId("app-version")).toBeVisible();
}

// Every text cell of the stand-in's database that holds the value, as "table.column".
function mentions(value) {
  const dataDir = process.env.LARKSPAN_E2E_SERVICE_DATA;
  const db = new Database(path.join(dataDir, "service.sqlite3"), { readonly: true, fileMustExist: true });
  try {
    const found = [];
    for (const table of db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'").pluck().all()) {
      for (const { name } of db.prepare("SELECT name FROM pragma_table_info(?)").all(table)) {
        if (db.prepare(`SELECT 1 FROM "${table}" WHERE instr(CAST("${name}" AS TEXT), ?) > 0 LIMIT 1`).get(value)) found.push(`${table}.${name}`);
      }
    }
    return found;
  } finally {
    db.close();
  }
}

// The bodies of the preference writes the page sends from now on, in order.
function preferenceWrites(page) {
  const sent = [];
  page.on("request", (request) => {
    if (request.method() === "PATCH" && request.url().endsWith("/settings/preferences")) sent.push(request.postDataJSON());
  });
  return sent;
}

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

test("preference changes are saved at once and survive a reload", async ({ page }) => {
  await signUp(page);
  await openSettings(page);

  const sent = preferenceWrites(page);
  const notifications = page.getByRole("switch", { name: "Notifications" });
  await expect(notifications).toBeChecked();
  await notifications.click();
  await expect(notifications).not.toBeChecked();
  await stored(page, { notification_enabled: false });
  await page.getByRole("radio", { name: "Tight" }).click();
  await expect(page.getByRole("radio", { name: "Tight" })).toHaveAttribute("aria-checked", "true");
  await stored(page, { time_estimation_preference: "aggressive" });
  await page.getByRole("switch", { name: "Milestones" }).click();
  await expect(page.getByRole("switch", { name: "Milestones" })).not.toBeChecked();
  await stored(page, { sound_milestone_enabled: false });
  await page.getByRole("button", { name: "Choose a reminder style" }).click();
  await page.getByRole("radio", { name: /Guardrail/ }).click();
  await expect(page.getByRole("button", { name: "Choose a reminder style" })).toHaveText("Guardrail");
  await stored(page, { reminder_style: "guardrail" });
  await page.getByRole("combobox", { name: "Focus length" }).click();
  await page.getByRole("option", { name: "45 min" }).click();
  await expect(page.getByRole("combobox", { name: "Focus length" })).toHaveText("45 min");
  await stored(page, { focus_duration_minutes: 45 });

  // Each control sent only its own member.
  expect(sent).toEqual([
    { notification_enabled: false },
    { time_estimation_preference: "aggressive" },
    { sound_milestone_enabled: false },
    { reminder_style: "guardrail" },
    { focus_duration_minutes: 45 },
  ]);
  await page.reload();
  await expect(page.getByTestId("app-version")).toBeVisible();
  await expect(page.getByRole("switch", { name: "Notifications" })).not.toBeChecked();
  await expect(page.getByRole("radio", { name: "Tight" })).toHaveAttribute("aria-checked", "true");
  await expect(page.getByRole("combobox", { name: "Focus length" })).toHaveText("45 min");
  expect(await readPreferences(page)).toMatchObject({ notification_enabled: false, reminder_style: "guardrail", focus_duration_minutes: 45 });
});

test("the segment groups move with the arrow keys, saving each option they land on", async ({ page }) => {
  await signUp(page);
  await openSettings(page);
  const sent = preferenceWrites(page);
  const radio = (name) => page.getByRole("radio", { name, exact: true });
  // Each option is saved before the next key.
  const landedOn = async (name, values) => {
    await expect(radio(name)).toHaveAttribute("aria-checked", "true");
    // The focus stays on the chosen option, also while the change is saved.
    await expect(radio(name)).toBeFocused();
    await expect(radio(name)).toBeEnabled();
    await stored(page, values);
  };
  await expect(radio("Normal")).toHaveAttribute("aria-checked", "true");
  await radio("Normal").focus();
  await page.keyboard.press("ArrowRight");
  await landedOn("Tight", { time_estimation_preference: "aggressive" });
  await page.keyboard.press("ArrowDown");
  await landedOn("Generous", { time_estimation_preference: "conservative" });
  // Tab leaves the group for the next one, on its chosen option.
  await page.keyboard.press("Tab");
  await expect(radio("Starter")).toBeFocused();
  await page.keyboard.press("ArrowDown");
  await landedOn("Timeline", { time_estimation_preference: "conservative", today_entry_view_preference: "default" });
  expect(sent).toEqual([
    { time_estimation_preference: "aggressive" },
    { time_estimation_preference: "conservative" },
    { today_entry_view_preference: "default" },
  ]);
});

test("two choices of one preference in one turn reach the service one after the other, so it keeps the newest", async ({ page }) => {
  await signUp(page);
  await openSettings(page);
  // The network's order of events for the writes of this preference (the page's first load may still be
  // saving the language), and the first write held until released.
  const events = [];
  const estimate = (request) =>
    request.method() === "PATCH" && request.url().endsWith("/settings/preferences") && "time_estimation_preference" in request.postDataJSON();
  page.on("request", (request) => {
    if (estimate(request)) events.push(["sent", request.postDataJSON()]);
  });
  page.on("requestfinished", (request) => {
    if (estimate(request)) events.push(["answered", request.postDataJSON()]);
  });
  let releaseFirst;
  const firstReleased = new Promise((resolve) => (releaseFirst = resolve));
  let firstArrived;
  const arrived = new Promise((resolve) => (firstArrived = resolve));
  let writes = 0;
  await page.route("**/api/v1/settings/preferences", async (route) => {
    if (estimate(route.request()) && writes++ === 0) {
      firstArrived();
      await firstReleased;
    }
    await route.continue();
  });
  await expect(page.getByRole("radio", { name: "Normal", exact: true })).toHaveAttribute("aria-checked", "true");
  // Two presses before the page repaints.
  await page.evaluate(() => {
    const radio = (name) => Array.from(document.querySelectorAll('[role="radio"]')).find((element) => element.textContent?.trim() === name);
    radio("Generous").click();
    radio("Tight").click();
  });
  await arrived;
  // Let the page hand on whatever it sends in the turns after the presses before the first write answers.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  releaseFirst();
  await expect(page.getByRole("radio", { name: "Tight", exact: true })).toHaveAttribute("aria-checked", "true");
  await expect.poll(() => events.length).toBe(4);
  expect(events).toEqual([
    ["sent", { time_estimation_preference: "conservative" }],
    ["answered", { time_estimation_preference: "conservative" }],
    ["sent", { time_estimation_preference: "aggressive" }],
    ["answered", { time_estimation_preference: "aggressive" }],
  ]);
  expect((await readPreferences(page)).time_estimation_preference).toBe("aggressive");
});

test("a refused change is reported and the control keeps the stored value", async ({ page }) => {
  await signUp(page);
  await openSettings(page);
  await page.route("**/api/v1/settings/preferences", (route) =>
    route.request().method() === "PATCH" ? route.fulfill({ status: 500, contentType: "application/json", body: '{"detail":"boom"}' }) : route.continue(),
  );
  await page.getByRole("radio", { name: "Plain text" }).click();
  await expect(page.getByText("Could not update settings", { exact: true })).toBeVisible();
  await expect(page.getByText("Please try again in a moment.", { exact: true })).toBeVisible();
  await expect(page.getByRole("radio", { name: "Starter" })).toHaveAttribute("aria-checked", "true");
  await expect(page.getByRole("radio", { name: "Plain text" })).toHaveAttribute("aria-checked", "false");
  expect((await readPreferences(page)).today_entry_view_preference).toBe("starter");
});

test("a failed load offers a retry that loads the page", async ({ page }) => {
  await signUp(page);
  let failures = 1;
  await page.route("**/api/v1/settings", (route) =>
    failures-- > 0 ? route.fulfill({ status: 503, contentType: "application/json", body: '{"detail":"down"}' }) : route.continue(),
  );
  await page.goto("/settings/");
  await expect(page.getByText("Could not load your settings.", { exact: true })).toBeVisible();
  await page.getByRole("button", { name: "Try again" }).focus();
  await page.keyboard.press("Enter");
  await expect(page.getByTestId("app-version")).toBeVisible();
  // The focus went to the page's heading, not to the body, and the keyboard goes on from there.
  await expect(page.getByRole("heading", { name: "Settings", level: 1 })).toBeFocused();
});

test("switching the language saves it for interface and replies and confirms in the new language", async ({ page }) => {
  await signUp(page);
  await openSettings(page);
  await page.getByRole("combobox", { name: "Language" }).click();
  await page.getByRole("option", { name: "简体中文" }).click();
  await expect(page.getByText("语言已更新", { exact: true })).toBeVisible();
  await expect(page.getByRole("heading", { name: "设置", exact: true })).toBeVisible();
  expect(await readPreferences(page)).toMatchObject({ ui_locale: "zh-CN", content_locale: "zh-CN" });
  await page.reload();
  await expect(page.getByRole("heading", { name: "节奏偏好" })).toBeVisible();
});

test("the assistant personalisation saves, clears to null and restores the compiled background", async ({ page }) => {
  await signUp(page);
  await openSettings(page);
  await expect(page.getByText("Finish setting up your assistant")).toBeVisible();
  await expect(page.getByRole("button", { name: "Saved" })).toBeDisabled();
  await page.getByLabel("Assistant name").fill("Pip");
  await page.getByLabel("How the assistant addresses you").fill("Wren");
  await page.getByRole("tab", { name: "Personality" }).click();
  await page.getByRole("radio", { name: /Proactive/ }).click();
  await page.getByRole("textbox", { name: "Personality" }).fill("Warm and brief");
  await page.getByRole("button", { name: "Save assistant" }).click();
  await expect(page.getByText("Your assistant will use these settings from now on.", { exact: true })).toBeVisible();
  await expect(page.getByText("Set up", { exact: true })).toBeVisible();

  await page.getByRole("tab", { name: "Profile" }).click();
  await page.getByLabel("Assistant name").fill("   ");
  const saved = page.waitForRequest((r) => r.method() === "PATCH" && r.url().endsWith("/settings/personalization"));
  await page.getByRole("button", { name: "Save assistant" }).click();
  expect((await saved).postDataJSON()).toMatchObject({ assistant_name: null, preferred_user_address: "Wren", action_tendency: "proactive" });
  await expect(page.getByText("1 to fill in")).toBeVisible();
  await expect(page.getByText("Still missing: assistant name.")).toBeVisible();

  await page.getByRole("tab", { name: "Background" }).click();
  await page.getByLabel(/Background for the assistant/).fill("Night owl");
  await page.getByRole("button", { name: "Save assistant" }).click();
  await expect(page.getByText("Edited by you")).toBeVisible();
  await page.getByRole("button", { name: "Use this" }).click();
  await expect(page.getByText("The background now follows what Larkspan knows about you.", { exact: true })).toBeVisible();
  await expect(page.getByText("Generated", { exact: true })).toBeVisible();
  await expect(page.getByLabel(/Background for the assistant/)).toHaveValue(/Usual focus round/);
});

test("the profile takes a new name and an uploaded avatar; a file that is not an image is refused unsent", async ({ page }) => {
  await signUp(page, { displayName: "" });
  await openSettings(page);
  let uploads = 0;
  page.on("request", (r) => r.url().includes("/uploads/store") && uploads++);
  // No display name: the address's part before the at sign is shown.
  await expect(page.getByTestId("account-name")).toHaveText(/^settings-\d+-\d+$/);
  await page.getByRole("button", { name: "Edit profile" }).click();
  await page.getByTestId("avatar-file").setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("hi") });
  await expect(page.getByText("Please choose an image file.", { exact: true })).toBeVisible();
  expect(uploads).toBe(0);
  await page.getByTestId("avatar-file").setInputFiles({ name: "me.png", mimeType: "image/png", buffer: PNG });
  await expect(page.getByText("Save your profile to use it as your avatar.", { exact: true })).toBeVisible();
  await page.getByLabel("Display name").fill("  Juniper ");
  await page.getByRole("button", { name: "Save", exact: true }).click();
  await expect(page.getByText("Your name and avatar are updated.", { exact: true })).toBeVisible();
  await expect(page.getByTestId("account-name")).toHaveText("Juniper");
  await expect(page.getByRole("img", { name: "Avatar" })).toHaveAttribute("src", /\/uploads\/files\//);
  const account = await page.evaluate(async (api) => (await fetch(api + "/settings/account", { credentials: "include" })).json(), API);
  expect(account.display_name).toBe("Juniper");
  expect(account.avatar_url).toMatch(/^uploads\/.+\/me\.png$/);
});

for (const [locale, wrong, right] of [
  ["en-US", "delete my account", "  DELETE Account "],
  ["zh-CN", "delete account", " 删除账号 "],
]) {
  test(`deleting the account in ${locale} needs the locale's word, then removes every trace`, async ({ page }) => {
    const user = await signUp(page, { locale });
    await openSettings(page);
    // An uploaded avatar puts a file in the upload folder.
    await page.getByRole("button", { name: locale === "en-US" ? "Edit profile" : "编辑资料" }).click();
    await page.getByTestId("avatar-file").setInputFiles({ name: "me.png", mimeType: "image/png", buffer: PNG });
    await page.getByRole("button", { name: locale === "en-US" ? "Save" : "保存", exact: true }).click();
    await expect(page.getByRole("button", { name: locale === "en-US" ? "Edit profile" : "编辑资料" })).toBeVisible();
    const uploadDir = path.join(process.env.LARKSPAN_E2E_SERVICE_DATA, "uploads", user.id);
    expect(fs.existsSync(uploadDir)).toBe(true);
    expect(mentions(user.id).length).toBeGreaterThan(0);

    await page.getByRole("button", { name: locale === "en-US" ? "Delete account" : "删除账号" }).click();
    const dialog = page.getByRole("dialog");
    const confirm = dialog.getByRole("button", { name: locale === "en-US" ? "Delete for good" : "永久删除" });
    const field = dialog.getByRole("textbox");
    await expect(confirm).toBeDisabled();
    await field.fill(wrong);
    await expect(confirm).toBeDisabled();
    // Cancelling empties the field.
    await dialog.getByRole("button", { name: locale === "en-US" ? "Cancel" : "取消" }).click();
    await page.getByRole("button", { name: locale === "en-US" ? "Delete account" : "删除账号" }).click();
    await expect(page.getByRole("dialog").getByRole("textbox")).toHaveValue("");
    await page.getByRole("dialog").getByRole("textbox").fill(right);
    await expect(confirm).toBeEnabled();
    await confirm.click();

    await expect(page).toHaveURL(/\/login\/?$/);
    expect(mentions(user.id)).toEqual([]);
    expect(mentions(user.email)).toEqual([]);
    expect(fs.existsSync(uploadDir)).toBe(false);
    const me = await page.evaluate(async (api) => (await fetch(api + "/auth/me", { credentials: "include" })).status, API);
    expect(me).toBe(401);
  });
}

test("the page fits and reads at desktop and phone sizes in English and Chinese", async ({ page }) => {
  test.setTimeout(180_000);
  for (const locale of ["en-US", "zh-CN"]) {
    await signUp(page, { locale });
    for (const [width, height] of [
      [1400, 1000],
      [375, 667],
    ]) {
      await page.setViewportSize({ width, height });
      await openSettings(page);
      await expect(page.getByRole("heading", { level: 1 })).toHaveText(locale === "en-US" ? "Settings" : "设置");
      // Nothing sticks out sideways.
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(width);
      await page.screenshot({ path: test.info().outputPath(`settings-${locale}-${width}x${height}.png`), fullPage: true });
    }
  }
});
