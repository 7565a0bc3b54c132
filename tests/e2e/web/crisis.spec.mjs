// The crisis page: the service's list with click logging, and the built-in list when the service is down.
import path from "node:path";
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";

const SHOTS = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "artifacts", "screens");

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

// A number the window could not hand to a telephone program comes back as the refused-address notice
// (the window test presses a real hotline; here the shell's report is given to the page). The notice's
// text keeps a readable width on a phone, and its action stays clear of the close button.
for (const [locale, title, copy, closeName] of [
  ["en-US", "This number can't be called from here", "Copy number", "Close"],
  ["zh-CN", "无法在这里拨打这个号码", "复制号码", "关闭"],
]) {
  test(`a number that cannot be called is shown to copy, readable on a phone (${locale})`, async ({ page, context }) => {
    await context.addCookies([{ name: "larkspan-ui-locale", value: locale, url: "http://127.0.0.1:5065/" }]);
    for (const [width, height] of [
      [1400, 1000],
      [375, 667],
    ]) {
      await page.setViewportSize({ width, height });
      await page.goto("/crisis");
      await expect(page.getByRole("button", { name: /全国心理援助热线/ })).toBeVisible();
      // The chosen language is put back on each new document once its catalog has loaded; until then a
      // notice comes in en-US, so the report is given again until it comes in the locale's words, and
      // the notices before it are closed.
      // The notices' region is named in the page's language; its hotkey is the same in all of them.
      const notices = page.getByRole("region", { name: /F8/ }).getByRole("listitem");
      const notice = notices.filter({ hasText: title });
      await expect(async () => {
        await page.evaluate(() => window.dispatchEvent(new CustomEvent("larkspan:open-refused", { detail: { url: "tel:400-161-9995" } })));
        await expect(notice.first()).toBeVisible({ timeout: 2000 });
      }).toPass({ timeout: 20_000 });
      // A notice that came in en-US is closed by its button, named in the language the page has by now.
      for (const other of await notices.filter({ hasNotText: title }).all())
        await other.getByRole("button", { name: new RegExp(`^(Close|${closeName})$`) }).click();
      await expect(notices).toHaveCount(1);
      await expect(notice.getByRole("textbox")).toHaveValue("400-161-9995");
      const copyButton = notice.getByRole("button", { name: copy });
      const close = await notice.getByRole("button", { name: closeName }).boundingBox();
      const action = await copyButton.boundingBox();
      const text = await notice.getByText(title).boundingBox();
      const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
      expect(overlaps(action, close)).toBe(false);
      // A readable column (the fault was an 80 px one beside the action).
      expect(text.width).toBeGreaterThanOrEqual(180);
      await page.screenshot({ path: path.join(SHOTS, `crisis-number-${locale}-${width}.png`) });
    }
  });
}
