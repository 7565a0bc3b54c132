// The crisis page: the service's list with click logging, and the built-in list when the service is down.
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

test("shows the service's resources and logs the kind of help pressed", async ({ page }) => {
  await page.goto("/crisis");
  await expect(page.getByRole("heading", { name: "我们在这里支持你" })).toBeVisible();
  const hotline = page.getByRole("button", { name: /全国心理援助热线 \(400-161-9995\)/ });
  await expect(hotline).toBeVisible();
  // A first visitor has no CSRF token yet: the client renews it and the log is stored.
  const logged = page.waitForResponse((r) => r.url().includes("/api/v1/crisis/log?resource_clicked=self_help") && r.status() === 204);
  await page.getByRole("button", { name: /深呼吸 1 分钟/ }).click();
  await logged;
  await expect(page.getByRole("link", { name: "我还好，返回应用" })).toHaveAttribute("href", /^\/today\/?$/);
});

test("with the service down the page shows the built-in list", async ({ page }) => {
  await page.route("http://127.0.0.1:5066/**", (route) => route.abort("connectionrefused"));
  await page.goto("/crisis");
  await expect(page.getByRole("heading", { name: "我们在这里支持你" })).toBeVisible();
  await expect(page.getByTestId("crisis-disclaimer")).toHaveText(/^本应用仅作为自我管理工具，不提供医疗诊断或治疗。/);
  const kinds = await page.locator("button[data-kind]").evaluateAll((els) => els.map((el) => `${el.dataset.kind}:${el.textContent}`));
  expect(kinds).toEqual([
    "hotline:全国心理援助热线 (400-161-9995)24小时心理危机干预热线",
    "hotline:生命热线 (400-821-1215)倾听、陪伴、支持",
    "institution:查找附近专业机构获取专业诊断和治疗",
    "self_help:给朋友发个消息和信任的人聊聊天",
    "self_help:深呼吸 1 分钟慢慢吸气，慢慢呼气",
  ]);
  await expect(page.getByRole("heading", { name: "现在可以做的小事" })).toBeVisible();
});

test("an institution opens in a new window after its press is logged", async ({ page }) => {
  await page.goto("/crisis");
  // Record where the page sends the browser instead of letting Chromium try a telephone handler.
  await page.evaluate(() => {
    window.__opened = [];
    window.open = (url) => {
      window.__opened.push(String(url));
      return null;
    };
  });
  const logged = page.waitForResponse((r) => r.url().includes("resource_clicked=institution") && r.status() === 204);
  await page.getByRole("button", { name: /查找附近专业机构/ }).click();
  await logged;
  expect(await page.evaluate(() => window.__opened)).toEqual([`https://duckduckgo.com/?q=${encodeURIComponent("精神卫生中心")}`]);
});
