// Overlap rows of the task page, the inbox and the focus page.
import { expect } from "@playwright/test";

const LOADED = { timeout: 20_000 };
const taskPath = /\/api\/v1\/tasks\/[^/?]+$/;

// The task page as the service keeps it and as the page shows it: the title and the steps in order.
async function storedTask(api, id) {
  const task = await api.get(`/tasks/${id}`);
  return { title: task.title, steps: [...task.steps].sort((a, b) => a.order - b.order).map((s) => [s.title, s.is_completed]) };
}
async function shownTask(page) {
  const title = await page.getByRole("textbox", { name: "Task title" }).inputValue();
  const steps = [];
  for (const card of await page.locator("li[data-step-id]").all()) {
    steps.push([await card.getByLabel("Step title").inputValue(), (await card.getByRole("checkbox").first().getAttribute("aria-checked")) === "true"]);
  }
  return { title, steps };
}
async function openTask(page, api, title, steps) {
  const task = await api.post("/tasks", { title, density: 2 });
  for (const step of steps) await api.post(`/tasks/${task.id}/steps`, { title: step, min_density: 0 });
  await page.goto(`/task/${task.id}`);
  await expect(page.getByRole("textbox", { name: "Task title" })).toHaveValue(title, LOADED);
  await expect(page.locator("li[data-step-id]")).toHaveCount(steps.length);
  return { id: task.id };
}
// A reload of the task page: ticking the first step, whose write is followed by a load of the task.
async function tickFirstStep(page) {
  await page.locator("li[data-step-id]").first().getByRole("checkbox").first().click();
}

const INBOX_LABELS = { idea: "Idea", reminder: "Reminder", pending: "Pending", task: "Task" };

export default [
  {
    area: "task page",
    name: "rename",
    values: ["Plan the trip", "Plan the long trip"],
    async open({ page, api }) {
      return openTask(page, api, "Plan", ["Book the train"]);
    },
    async press({ page, value }) {
      const title = page.getByRole("textbox", { name: "Task title" });
      await title.fill(value);
      await title.press("Tab");
    },
    write: { method: "PATCH", url: taskPath },
    load: { method: "GET", url: taskPath },
    reload: ({ page }) => tickFirstStep(page),
    stored: ({ api, ctx }) => storedTask(api, ctx.id),
    shown: ({ page }) => shownTask(page),
    expectTwice: () => ({ title: "Plan the trip", steps: [["Book the train", false]] }),
    expectHeld: ({ values }) => ({ title: values[1], steps: [["Book the train", false]] }),
    expectChange: ({ value }) => ({ title: value, steps: [["Book the train", true]] }),
  },
  {
    area: "task page",
    name: "add a step",
    values: ["Pack the bag", "Print the tickets"],
    async open({ page, api }) {
      return openTask(page, api, "Travel", ["Book the train"]);
    },
    async press({ page, ctx, value, quick }) {
      // The second of two quick presses is a second Enter, wherever the first one left the focus.
      if (quick && ctx.pressedQuick) return page.keyboard.press("Enter");
      if (quick) ctx.pressedQuick = true;
      const field = page.getByRole("textbox", { name: "Type a step name..." });
      if (!(await field.isVisible())) await page.getByRole("button", { name: "Add another step" }).click();
      await field.fill(value);
      await field.press("Enter");
    },
    write: { method: "POST", url: /\/api\/v1\/tasks\/[^/]+\/steps$/ },
    load: { method: "GET", url: taskPath },
    reload: ({ page }) => tickFirstStep(page),
    stored: ({ api, ctx }) => storedTask(api, ctx.id),
    shown: ({ page }) => shownTask(page),
    // Twice at once is one step; a second Enter while the first is on its way is not a second add (the
    // second text stays in its field).
    expectTwice: () => ({
      title: "Travel",
      steps: [
        ["Book the train", false],
        ["Pack the bag", false],
      ],
    }),
    expectHeld: ({ values }) => ({
      title: "Travel",
      steps: [
        ["Book the train", false],
        [values[0], false],
      ],
    }),
    expectChange: ({ value }) => ({
      title: "Travel",
      steps: [
        ["Book the train", true],
        [value, false],
      ],
    }),
  },
  {
    area: "inbox",
    name: "save an item's category",
    values: ["idea", "reminder"],
    async open({ page, api }) {
      const item = await api.post("/inbox", { content: `Sort the photos ${Date.now()}`, category: "pending", source: "text" });
      await page.goto("/inbox/");
      await page.locator(`li[data-item-id="${item.id}"]`).click(LOADED);
      await expect(page.getByRole("complementary", { name: "Organize item" })).toBeVisible();
      return { id: item.id };
    },
    async press({ page, value }) {
      const panel = page.getByRole("complementary", { name: "Organize item" });
      await panel.getByRole("button", { name: INBOX_LABELS[value], exact: true }).click();
      await panel.getByRole("button", { name: "Save changes" }).click({ force: true });
    },
    write: { method: "PATCH", url: /\/api\/v1\/inbox\/[^/?]+$/ },
    load: { method: "GET", url: /\/api\/v1\/inbox(\?[^/]*)?$/ },
    // Another page asked the inbox to reload.
    reload: ({ page }) =>
      page.evaluate(() => {
        sessionStorage.setItem("vantel-app-web:refresh:inbox", "1");
        window.dispatchEvent(new CustomEvent("larkspan:page-refresh-request", { detail: "inbox" }));
      }),
    async stored({ api, ctx }) {
      const item = (await api.get("/inbox")).items.find((i) => i.id === ctx.id);
      return { card: INBOX_LABELS[item.category], chosen: INBOX_LABELS[item.category] };
    },
    async shown({ page, ctx }) {
      const card = page.locator(`li[data-item-id="${ctx.id}"]`);
      const labels = Object.values(INBOX_LABELS);
      const text = await card.innerText();
      const panel = page.getByRole("complementary", { name: "Organize item" });
      const chosen = await panel.locator('button[aria-pressed="true"]').innerText();
      return { card: labels.find((label) => text.split(/\s+/).includes(label)) ?? null, chosen: chosen.trim() };
    },
    expectTwice: () => ({ card: "Idea", chosen: "Idea" }),
    // Save pressed while its first save is on its way is no press: the first choice is what is kept, and
    // the second stays chosen in the panel, unsaved, for a later Save.
    expectHeld: ({ values }) => ({ card: INBOX_LABELS[values[0]], chosen: INBOX_LABELS[values[0]] }),
    shownHeld: ({ stored, values }) => ({ ...stored, chosen: INBOX_LABELS[values[1]] }),
    expectChange: ({ value }) => ({ card: INBOX_LABELS[value], chosen: INBOX_LABELS[value] }),
  },
  {
    area: "inbox",
    name: "capture a thought",
    async open({ page }) {
      await page.goto("/inbox/");
      await expect(page.getByRole("textbox", { name: "Drop a thought here and press Enter" })).toBeVisible(LOADED);
      await expect(page.getByRole("status").filter({ hasText: "Loading" })).toHaveCount(0, LOADED);
      return { text: `Call the plumber ${Date.now()}` };
    },
    // A second press is a second Enter in the line, whatever the first left there.
    async press({ page, ctx, quick, whileHeld }) {
      const line = page.getByRole("textbox", { name: "Drop a thought here and press Enter" });
      if ((quick && ctx.pressedQuick) || whileHeld) return line.press("Enter");
      if (quick) ctx.pressedQuick = true;
      await line.fill(ctx.text);
      await line.press("Enter");
    },
    write: { method: "POST", url: /\/api\/v1\/inbox$/ },
    load: { method: "GET", url: /\/api\/v1\/inbox(\?[^/]*)?$/ },
    reload: ({ page }) =>
      page.evaluate(() => {
        sessionStorage.setItem("vantel-app-web:refresh:inbox", "1");
        window.dispatchEvent(new CustomEvent("larkspan:page-refresh-request", { detail: "inbox" }));
      }),
    stored: async ({ api, ctx }) => ({ count: (await api.get("/inbox?limit=200")).items.filter((i) => i.content === ctx.text).length }),
    shown: async ({ page, ctx }) => ({ count: await page.locator("li[data-item-id]").filter({ hasText: ctx.text }).count() }),
    expectTwice: () => ({ count: 1 }),
    expectHeld: () => ({ count: 1 }),
    expectChange: () => ({ count: 1 }),
  },
  {
    area: "focus",
    name: "pause or resume the round",
    async open({ page, api }) {
      const task = await api.post("/tasks", { title: "Water the plants" });
      const step = await api.post(`/tasks/${task.id}/steps`, { title: "Fill the can", min_density: 0 });
      const started = await api.post("/focus/sessions", { task_id: task.id, step_id: step.id });
      await page.goto(`/focus?task=${task.id}&step=${step.id}&entry=hero-next-action`);
      await expect(page.getByRole("button", { name: "Pause" })).toBeVisible(LOADED);
      const active = await api.get("/focus/sessions/active");
      return { taskId: task.id, sessionId: active.session.id ?? started.id };
    },
    async press({ page }) {
      await page.getByRole("button", { name: /^(Pause|Resume)$/ }).click({ force: true });
    },
    write: { method: "POST", url: /\/api\/v1\/focus\/sessions\/[^/]+\/(pause|resume)$/ },
    async stored({ api }) {
      const active = await api.get("/focus/sessions/active");
      return { id: active?.session?.id ?? null, status: active?.session?.status ?? null };
    },
    async shown({ page, ctx }) {
      const label = await page.getByRole("button", { name: /^(Pause|Resume)$/ }).getAttribute("aria-label");
      return { id: ctx.sessionId, status: label === "Pause" ? "active" : "paused" };
    },
    // The page never starts a round by itself after the user's own presses: the same round remains.
    async settled({ api, ctx }) {
      expect((await api.get("/focus/sessions/active")).session.id).toBe(ctx.sessionId);
    },
  },
  {
    area: "tasks list",
    name: "must-do today from a row's menu",
    async open({ page, api }) {
      const title = `Renew the library card ${Date.now()}`;
      const task = await api.post("/tasks", { title });
      await page.goto("/tasks/");
      await expect(page.locator("li").filter({ hasText: title }).first()).toBeVisible(LOADED);
      return { id: task.id, title };
    },
    // Toggles whatever the menu offers for the row, as a user would.
    async press({ page, ctx }) {
      const row = page.locator("ol > li").filter({ hasText: ctx.title }).first();
      await row.getByRole("button", { name: "More actions", exact: true }).click({ force: true });
      await page.getByRole("menuitem", { name: /^(Must-do today|Remove must-do today)$/ }).click({ force: true });
    },
    write: { method: "PATCH", url: /\/api\/v1\/tasks\/[^/?]+$/ },
    load: { method: "GET", url: /\/api\/v1\/tasks\?/ },
    reload: ({ page }) => page.getByRole("button", { name: "Refresh", exact: true }).click(),
    stored: async ({ api, ctx }) => ({ mustDo: Boolean((await api.get(`/tasks/${ctx.id}`)).must_do_today) }),
    async shown({ page, ctx }) {
      const row = page.locator("ol > li").filter({ hasText: ctx.title }).first();
      return { mustDo: (await row.getByText("Must do today", { exact: true }).count()) > 0 };
    },
    // Two quick presses are two trips through the menu: the second may well see the first's result and
    // undo it, so only the agreement of page and service is asked for; while the first is on its way the
    // second is ignored.
    expectHeld: () => ({ mustDo: true }),
    expectChange: () => ({ mustDo: true }),
  },
];
