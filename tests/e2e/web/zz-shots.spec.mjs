import { test, expect } from "@playwright/test";
import { registerFresh, callService } from "../support/signed-in.mjs";
for (const locale of ["en-US", "zh-CN"]) {
  for (const [w, h] of [[1400, 1000], [375, 667]]) {
    test(`shots ${locale} ${w}`, async ({ page }) => {
      test.setTimeout(120000);
      await page.setViewportSize({ width: w, height: h });
      await registerFresh(page, "shots", { locale });
      const task = (await callService(page, "POST", "/tasks", { title: "Call the bank" })).data;
      await page.goto(`/task/${task.id}?from=tasks`);
      const trigger = page.getByRole("button", { name: locale === "en-US" ? "Set time" : /设置时间|Set time/ });
      await trigger.first().click({ timeout: 60000 });
      await page.waitForTimeout(800);
      await page.screenshot({ path: `/tmp/i32-shots/time-${locale}-${w}.png` });
      await page.keyboard.press("Escape");
      await page.goto("/settings/");
      await page.waitForTimeout(3000);
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("larkspan:open-refused", { detail: { url: "https://example.test/a/rather/long/path/that/needs/copying?with=query&and=more" } })));
      await page.waitForTimeout(800);
      await page.screenshot({ path: `/tmp/i32-shots/notice-${locale}-${w}.png` });
    });
  }
}
