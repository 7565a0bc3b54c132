// The exported sign-in, registration and forgot-password forms show before React takes them over. The
// page's scripts are held here so that window stays open while the user types: what was typed then must
// stay on screen once React runs and be what the form sends.
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";
import { API, callService, registerFresh } from "../support/signed-in.mjs";

const PASSWORD = "warm-start-1";

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

const posted = (page, path) => page.waitForRequest((r) => r.method() === "POST" && r.url() === `${API}${path}`);

// Opens `path` with every script held, checks the form is there without React, and returns a function
// that lets the scripts through and resolves once React has rendered the page again.
async function openWithoutReact(page, path, firstField) {
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  await page.route(/\/_next\/static\/.*\.js(\?.*)?$/, async (route) => {
    await held;
    await route.continue();
  });
  // The exported page is light; with a dark system the theme switch changes its label only after React
  // has taken the page over, which tells the test that moment has passed.
  await page.emulateMedia({ colorScheme: "dark" });
  await page.goto(path, { waitUntil: "domcontentloaded" });
  const field = firstField(page);
  await expect(field).toBeVisible();
  expect(await field.evaluate((el) => Object.keys(el).some((key) => key.startsWith("__react")))).toBe(false);
  await expect(page.getByRole("button", { name: "Switch to dark theme" })).toBeVisible();
  return async () => {
    release();
    await expect(page.getByRole("button", { name: "Switch to light theme" })).toBeVisible();
  };
}

async function signedOutAccount(page) {
  const email = await registerFresh(page, "early");
  expect((await callService(page, "POST", "/auth/logout")).status).toBeLessThan(300);
  return email;
}

test("an e-mail typed into the sign-in form before React runs stays and signs in", async ({ page }) => {
  const email = await signedOutAccount(page);
  const emailField = (p) => p.getByLabel("Email");
  const takeOver = await openWithoutReact(page, "/login/?next=%2Ftasks", emailField);
  await emailField(page).fill(email);
  await takeOver();

  await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
  await expect(emailField(page)).toHaveValue(email);
  const request = posted(page, "/auth/login");
  await page.getByRole("button", { name: "Log in", exact: true }).click();
  expect((await request).postDataJSON()).toEqual({ identifier: email, password: PASSWORD });
  await page.waitForURL((url) => url.pathname.startsWith("/tasks"));
  expect((await (await page.request.get(`${API}/auth/me`)).json()).user.email).toBe(email);
});

test("registration fields typed before React runs stay and are sent", async ({ page }) => {
  const email = `early-reg-${Date.now()}@example.test`;
  const nameField = (p) => p.getByLabel("Display name");
  const takeOver = await openWithoutReact(page, "/register/", nameField);
  await nameField(page).fill("Wren");
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password (at least 8 characters)").fill(PASSWORD);
  await takeOver();

  await page.getByLabel("Confirm password").fill(PASSWORD);
  await expect(nameField(page)).toHaveValue("Wren");
  await expect(page.getByLabel("Email")).toHaveValue(email);
  const request = posted(page, "/auth/register");
  await page.getByRole("button", { name: "Sign up", exact: true }).click();
  expect((await request).postDataJSON()).toMatchObject({ email, password: PASSWORD, display_name: "Wren" });
  await expect(page.getByText(`We sent a verification link to ${email}.`, { exact: false })).toBeVisible();
});

test("an address typed into the forgot-password form before React runs is the one sent", async ({ page }) => {
  const email = await signedOutAccount(page);
  const emailField = (p) => p.getByLabel("Account email");
  const takeOver = await openWithoutReact(page, "/forgot-password/", emailField);
  await emailField(page).fill(email);
  await takeOver();

  await expect(emailField(page)).toHaveValue(email);
  const request = posted(page, "/auth/forgot-password");
  await page.getByRole("button", { name: "Send reset link" }).click();
  expect((await request).postDataJSON()).toEqual({ email });
  await expect(page.getByRole("heading", { name: "Check your inbox" })).toBeVisible();
});
