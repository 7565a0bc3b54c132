// The signed-out pages against the real service stand-in: registration, e-mail verification through
// the stand-in's outbox, sign-out and sign-in, the password reset, the guard, and the language chosen
// before sign-in becoming the account's preference.
import fs from "node:fs";
import path from "node:path";
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";
import { pressLater } from "../support/press-time.mjs";
import { callService } from "../support/signed-in.mjs";

const API = "http://127.0.0.1:5066/api/v1";
const PASSWORD = "warm-start-1";

let counter = 0;
const freshEmail = (tag) => `${tag}-${Date.now()}-${counter++}@example.test`;

// The stand-in lists its outbox only to a caller that can read the token in its data folder.
const devToken = () => fs.readFileSync(path.join(process.env.LARKSPAN_E2E_SERVICE_DATA, "dev-outbox.token"), "utf8").trim();

async function mailLink(request, email, pathPart) {
  let link;
  await expect
    .poll(async () => {
      const reply = await request.get(`${API}/dev/outbox?to=${encodeURIComponent(email)}`, { headers: { "X-Larkspan-Dev-Token": devToken() } });
      const items = (await reply.json()).items ?? [];
      link = items
        .flatMap((mail) => mail.links)
        .filter((l) => l.includes(pathPart))
        .at(-1);
      return Boolean(link);
    })
    .toBe(true);
  return link;
}

async function signIn(page, email, password) {
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Log in", exact: true }).click();
}

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

async function register(page, email) {
  await page.goto("/register/");
  await page.getByLabel("Display name").fill("Wren");
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password (at least 8 characters)").fill(PASSWORD);
  await page.getByLabel("Confirm password").fill(PASSWORD);
  await page.getByRole("button", { name: "Sign up", exact: true }).click();
  await expect(page.getByRole("heading", { name: "Check your inbox" })).toBeVisible();
}

test("register, verify the address from the mail, sign out and sign in again", async ({ page, request }) => {
  const email = freshEmail("reg");
  await register(page, email);
  await expect(page.getByText(`We sent a verification link to ${email}. You can also finish verification later.`)).toBeVisible();
  await expect(page.getByRole("button", { name: "Continue into the app" })).toBeVisible();
  expect((await callService(page, "GET", "/auth/me")).data.user.email).toBe(email);

  await page.goto(await mailLink(request, email, "/verify-email"));
  await expect(page.getByRole("heading", { name: "Verification complete" })).toBeVisible();
  await expect(page.getByText(`Email: ${email}`)).toBeVisible();

  // The link works once.
  await page.reload();
  await expect(page.getByText("This link has already been used. Your email may already be verified.")).toBeVisible();

  expect((await callService(page, "POST", "/auth/logout")).status).toBeLessThan(300);
  expect((await callService(page, "GET", "/auth/me")).status).toBe(401);

  await page.goto("/login/?next=%2Ftasks");
  await signIn(page, email, "not-the-password-1");
  await expect(page.getByText("Login failed. Please check your email and password.", { exact: true })).toBeVisible();
  await expect(page).toHaveURL(/\/login\/?\?next=%2Ftasks$/);

  await signIn(page, email, PASSWORD);
  await page.waitForURL((url) => url.pathname.startsWith("/tasks"));
  // The page may move on (the task list is not part of this export), so ask with the context's cookies.
  expect((await (await page.request.get(`${API}/auth/me`)).json()).user.email).toBe(email);
});

test("a taken address and a weak password stay on the registration form", async ({ page }) => {
  const email = freshEmail("taken");
  await register(page, email);
  await callService(page, "POST", "/auth/logout");

  await page.goto("/register/");
  await page.getByLabel("Display name").fill("Wren");
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password (at least 8 characters)").fill("abcdefgh");
  await page.getByLabel("Confirm password").fill("abcdefgh");
  await page.getByRole("button", { name: "Sign up", exact: true }).click();
  await expect(page.locator("form [role=alert]")).toHaveText("Password must include at least 1 number.");

  await page.getByLabel("Password (at least 8 characters)").fill(PASSWORD);
  await page.getByLabel("Confirm password").fill(PASSWORD);
  // Pressed again once the password is mended, later than a double-click's second press.
  await pressLater(page);
  await page.getByRole("button", { name: "Sign up", exact: true }).click();
  await expect(page.locator("form [role=alert]")).toHaveText("That email address is already registered.");
});

test("forgot and reset the password through the mailed link", async ({ page, request }) => {
  const email = freshEmail("reset");
  await register(page, email);
  await callService(page, "POST", "/auth/logout");

  await page.goto("/forgot-password/");
  await page.getByLabel("Account email").fill(email);
  await page.getByRole("button", { name: "Send reset link" }).click();
  await expect(page.getByRole("heading", { name: "Check your inbox" })).toBeVisible();
  await page.getByRole("button", { name: "Use another email" }).click();
  await expect(page.getByLabel("Account email")).toHaveValue("");

  const link = await mailLink(request, email, "/reset-password");
  await page.goto(link);
  await expect(page.getByRole("heading", { name: "设置新密码" })).toBeVisible();
  await expect(page.getByText(`账号：${email}`)).toBeVisible();
  await page.getByLabel("新密码", { exact: true }).fill("brand-new-2");
  await page.getByLabel("确认新密码").fill("brand-new-3");
  await page.getByRole("button", { name: "重置密码" }).click();
  await expect(page.locator("form [role=alert]")).toHaveText("两次输入的密码不一致");
  await page.getByLabel("确认新密码").fill("brand-new-2");
  // Pressed again once the confirmation is mended, later than a double-click's second press.
  await pressLater(page);
  await page.getByRole("button", { name: "重置密码" }).click();
  await expect(page.getByRole("heading", { name: "密码重置成功！" })).toBeVisible();

  // The same link cannot be used again.
  await page.goto(link);
  await expect(page.getByText("此链接已被使用")).toBeVisible();

  await page.goto("/login/");
  await signIn(page, email, PASSWORD);
  await expect(page.getByText("Login failed. Please check your email and password.", { exact: true })).toBeVisible();
  await pressLater(page);
  await signIn(page, email, "brand-new-2");
  await page.waitForURL((url) => !url.pathname.startsWith("/login"));
});

test("the language chosen before sign-in becomes the account's preference", async ({ page }) => {
  const email = freshEmail("lang");
  await register(page, email);
  await callService(page, "POST", "/auth/logout");

  await page.goto("/login/");
  await page.getByRole("button", { name: "FR", exact: true }).click();
  await expect(page.getByRole("button", { name: "FR", exact: true })).toHaveAttribute("aria-pressed", "true");
  await expect(page.getByRole("heading", { level: 1 })).not.toHaveText("Welcome back");
  const french = await page.getByRole("heading", { level: 1 }).textContent();

  // A new document keeps the choice.
  await page.reload();
  await expect(page.getByRole("heading", { level: 1 })).toHaveText(french);

  await page.locator("#login-email").fill(email);
  await page.locator("#login-password").fill(PASSWORD);
  await page.locator("form button[type=submit]").click();
  await page.waitForURL((url) => !url.pathname.startsWith("/login"));
  const preferences = async () => (await page.request.get(`${API}/settings/preferences`)).json();
  await expect.poll(async () => (await preferences()).ui_locale).toBe("fr-FR");
  expect((await preferences()).content_locale).toBe("fr-FR");
});

test("a provider error in the query shows once and leaves the return path", async ({ page }) => {
  await page.goto("/login/?next=%2Ftasks&thirdPartyAuthProvider=google&thirdPartyAuthError=account_locked");
  await expect(page.getByText("This account is temporarily locked.", { exact: true })).toBeVisible();
  await expect(page).toHaveURL(/\/login\/?\?next=%2Ftasks$/);
});

test("a guarded page sends a signed-out visitor to the sign-in page", async ({ page }) => {
  await page.goto("/today/");
  await page.waitForURL((url) => url.pathname.startsWith("/login"));
  await expect(page.getByRole("heading", { name: "Welcome back" })).toBeVisible();
});
