// A long day on the Today page: the timeline draws only the rows near the view, yet every task can be
// scrolled to, opened by its row, and is counted in the list for assistive technology; the plain-text
// mode scrolls inside its own box and keeps the whole day.
import { test, expect as baseExpect } from "@playwright/test";

// The page waits for six service reads and a session check before it settles; a busy machine needs time.
const expect = baseExpect.configure({ timeout: 15000 });

const API = "http://127.0.0.1:5066/api/v1";
const ORIGIN = "http://127.0.0.1:5065";
const TASKS = 150;

async function signUpWithLongDay(page) {
  const csrf = async () => (await (await page.request.get(`${API}/auth/csrf`)).json()).csrf_token;
  const call = async (method, path, data) => {
    const res = await page.request.fetch(`${API}${path}`, { method, data, headers: { Origin: ORIGIN, "X-CSRF-Token": await csrf() } });
    expect(res.ok(), `${method} ${path}: ${res.status()}`).toBeTruthy();
    return res.status() === 204 ? null : res.json();
  };
  await call("POST", "/auth/register", { email: `long-day-${Date.now()}@example.test`, password: "warm-start-1", display_name: "Dana" });
  await call("PATCH", "/settings/preferences", { today_entry_view_preference: "default" });
  const base = (await call("GET", "/tasks/day-sections?timezone=UTC")).server_snapshot_at;
  const operations = Array.from({ length: TASKS }, (_, i) => ({
    type: "create_task",
    client_temp_id: `tmp-task-${i}`,
    bucket: "today",
    title: `Errand ${String(i + 1).padStart(3, "0")}`,
    is_completed: false,
    scheduled_time: null,
  }));
  await call("POST", "/tasks/batch-tree-mutate", { base_snapshot_at: base, timezone: "UTC", operations });
}

test("a long day draws the rows in view, reaches every task by scrolling and keeps the whole day in the text", async ({ page }) => {
  await page.setViewportSize({ width: 1400, height: 1000 });
  await signUpWithLongDay(page);
  await page.goto("/today/?taskView=timeline");

  const rows = page.getByTestId("timeline-row");
  await expect(rows.filter({ hasText: "Errand 001" })).toBeVisible();
  const drawn = await rows.count();
  expect(drawn).toBeLessThan(TASKS / 2);
  await expect(rows.first()).toHaveAttribute("aria-setsize", String(TASKS));
  await expect(rows.first()).toHaveAttribute("aria-posinset", "1");

  // Down to the last task: it is drawn, in its place after the others, and opens like any row.
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  const last = rows.filter({ hasText: `Errand ${TASKS}` });
  await expect(last).toBeVisible();
  await expect(last).toHaveAttribute("aria-posinset", String(TASKS));
  await expect(rows.filter({ hasText: "Errand 001" })).toHaveCount(0);
  const [above, below] = await Promise.all([rows.filter({ hasText: `Errand ${TASKS - 1}` }).boundingBox(), last.boundingBox()]);
  expect(below.y).toBeGreaterThanOrEqual(above.y + above.height);
  await last.getByText(`Errand ${TASKS}`).click();
  await expect(page).toHaveURL(/\/focus|\/task/);

  // The plain-text mode: the editor keeps its own height and scrolls to the end of the day.
  await page.goto("/today/?taskView=text");
  await expect(page.getByTestId("task-text-status")).toContainText(`${TASKS + 3} lines`);
  const box = await page.locator(".cm-editor").boundingBox();
  expect(box.height).toBeLessThan(1000);
  await page.locator(".cm-scroller").evaluate((scroller) => scroller.scrollTo(0, scroller.scrollHeight));
  await expect(page.locator(".cm-line", { hasText: `Errand ${TASKS}` })).toBeVisible();
});
