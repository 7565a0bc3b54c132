// The pages every visitor can reach without an account: the welcome page and the two legal pages,
// reached through the links that lead to them.
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

test("the sign-up page's legal links open the English pages, whose Back returns to it", async ({ page }) => {
  await page.goto("/register/");
  for (const [link, title] of [
    ["Terms of Service", "Terms of Service"],
    ["Privacy Policy", "Privacy Policy"],
  ]) {
    await page.getByRole("link", { name: link }).click();
    await expect(page.getByRole("heading", { level: 1 })).toHaveText(title);
    await expect(page.getByText("Last updated: 2026-04-19")).toBeVisible();
    await expect(page.locator("ol > li h2").first()).toHaveText(/^1\. /);
    await page.getByRole("button", { name: "Back" }).click();
    await expect(page).toHaveURL(/\/register\/$/);
  }
});

test("the welcome page stays in Chinese in every locale and links onwards", async ({ page, context }) => {
  await context.addCookies([{ name: "larkspan-ui-locale", value: "fr-FR", url: "http://127.0.0.1:5065/" }]);
  await page.goto("/welcome/");
  await expect(page.getByRole("heading", { level: 1 })).toHaveText("澜序 Larkspan");
  await expect(page.getByText("帮助你把脑子里的事，快速变成当下可执行的下一步。")).toBeVisible();
  const targets = [
    ["进入应用", "/onboarding"],
    ["已有账号，前往登录", "/login"],
    ["隐私政策", "/privacy"],
    ["服务条款", "/terms"],
  ];
  for (const [label, target] of targets) {
    await expect(page.getByRole("link", { name: label, exact: true })).toHaveAttribute("href", new RegExp(`^${target}/?$`));
  }
  await page.getByRole("link", { name: "服务条款" }).click();
  await expect(page.getByRole("heading", { level: 1 })).toHaveText("Terms of Service");
});
