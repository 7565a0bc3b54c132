// Overlap rows of the Today page: the timeline's "Add task" and the plain-text mode's save across a load
// of the day.
import { expect } from "@playwright/test";

const LOADED = { timeout: 20_000 };
// A press on a control that is busy with the one before: the user's click reaches it, and the page ignores it.
const AS_USER = { force: true };
const NEW_TASK = "New task";

async function newTasks(api) {
  const { tasks } = await api.get("/tasks?limit=200");
  return tasks.filter((task) => task.title === NEW_TASK).length;
}

// The day in the plain-text mode: today's titles as the service keeps them and as the editor shows them.
const todayTasks = async (api, zone) => (await api.get(`/tasks/day-sections?timezone=${encodeURIComponent(zone)}`)).today;
async function storedToday(api, zone) {
  return (await todayTasks(api, zone)).map((task) => task.title);
}
async function shownToday(page) {
  const lines = await page.locator(".cm-line").allTextContents();
  const end = lines.findIndex((line, i) => i > 0 && line.startsWith("# "));
  return lines
    .slice(1, end < 0 ? undefined : end)
    .filter((line) => /^\[[ xX]?\] /.test(line))
    .map((line) => line.replace(/^\[[ xX]?\] /, ""));
}

export default [
  {
    area: "today",
    name: "add task",
    async open({ page, api }) {
      await api.patch("/settings/preferences", { ui_locale: "en-US", content_locale: "en-US" });
      await api.post("/tasks", { title: "Seed for today" });
      await page.goto("/today?taskView=timeline");
      await expect(page.getByRole("button", { name: "Add task" })).toBeVisible(LOADED);
      return { before: await newTasks(api) };
    },
    async press({ page, ctx, quick, whileHeld }) {
      // Two quick presses are the two clicks of a double-click, in the page itself (the second may
      // otherwise find the page already gone on to the new task): the browser counts them in `detail`,
      // and the first one's reply may already be in when the second comes.
      if (quick) {
        ctx.clicks = (ctx.clicks ?? 0) + 1;
        return page.evaluate(
          (detail) =>
            document.querySelector("button[aria-label='Add task']")?.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, detail })),
          ctx.clicks,
        );
      }
      await page.getByRole("button", { name: "Add task" }).click(whileHeld ? AS_USER : {});
    },
    write: { method: "POST", url: /\/api\/v1\/tasks$/ },
    // How many tasks the presses made, and how many the page went on to (it opens the one it made).
    stored: async ({ api, ctx }) => ({ made: (await newTasks(api)) - ctx.before }),
    shown: async ({ page }) => ({ made: /\/task\/[^/?]+/.test(page.url()) ? 1 : 0 }),
    expectTwice: () => ({ made: 1 }),
    expectHeld: () => ({ made: 1 }),
  },
  {
    area: "today",
    name: "plain-text save",
    values: ["Call the plumber", "Call the plumber"],
    async open({ page, api }) {
      await api.patch("/settings/preferences", { ui_locale: "en-US", content_locale: "en-US" });
      // The day starts from the seed alone: the worker's account keeps what earlier rows made, and the
      // editor draws only the lines near the view, so a seed far down a long day is not on the page.
      const zone = await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
      for (const task of await todayTasks(api, zone)) await api.delete(`/tasks/${task.id}`);
      const seed = `Seed ${Date.now()}`;
      await api.post("/tasks", { title: seed });
      await page.goto("/today?taskView=text");
      await expect(page.locator(".cm-content")).toContainText(seed, LOADED);
      await expect(page.getByTestId("sync-badge")).toHaveText("Synced", LOADED);
      return { seed, zone, before: await storedToday(api, zone) };
    },
    // The refresh button: a load of the day.
    load: { method: "GET", url: /\/api\/v1\/tasks\/day-sections/ },
    reload: ({ page }) => page.getByRole("button", { name: "Refresh" }).click(),
    // A line typed under the seed task, saved once the keys pause.
    async change({ page, ctx, value }) {
      await page.locator(".cm-line", { hasText: ctx.seed }).click();
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      await page.keyboard.type(value);
    },
    write: { method: "POST", url: /\/api\/v1\/tasks\/batch-tree-mutate$/ },
    stored: ({ api, ctx }) => storedToday(api, ctx.zone),
    shown: ({ page }) => shownToday(page),
    expectChange: ({ ctx, value }) => {
      const at = ctx.before.indexOf(ctx.seed);
      return [...ctx.before.slice(0, at + 1), value, ...ctx.before.slice(at + 1)];
    },
    async settled({ page }) {
      await expect(page.getByText("Another entry point updated")).toHaveCount(0);
    },
  },
];
