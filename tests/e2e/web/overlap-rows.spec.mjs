// The hand-written overlap rows: two things at once on every page that writes: each write pressed twice quickly and pressed again while
// its reply is held, and each load held across a write, in both orders of arrival; at the end the
// service's stored value and the page must agree. One table, one row per write; each area's rows live in
// ./overlap/<area>.mjs (row shape: the driver, ../support/overlap.mjs).
import { test as base, expect } from "@playwright/test";
import { casesOf, serviceApi } from "../support/overlap.mjs";
import { registerFresh } from "../support/signed-in.mjs";
import bellSettingsJourneyRows from "./overlap/bell-settings-journeys.mjs";
import taskRows from "./overlap/tasks.mjs";
import todayRows from "./overlap/today.mjs";

const ROWS = [...taskRows, ...bellSettingsJourneyRows, ...todayRows];

// One account per worker: signing up is the slow part, and every row seeds its own records.
const test = base.extend({
  account: [
    async ({ browser }, use) => {
      const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
      const home = await context.newPage();
      const email = await registerFresh(home, "overlap");
      await use({ context, home, email });
      await context.close();
    },
    { scope: "worker" },
  ],
  page: async ({ account }, use) => {
    const page = await account.context.newPage();
    await use(page);
    await page.close();
  },
});

test.describe.configure({ timeout: 120_000 });

for (const row of ROWS) {
  for (const kind of casesOf(row)) {
    test(`${row.area}: ${row.name}: ${kind.name}`, async ({ page, account }) => {
      const api = serviceApi(account.home);
      const ctx = await row.open({ page, api, email: account.email });
      await kind.run({ row, page, api, ctx });
      expect(page.url()).not.toContain("/login");
    });
  }
}
