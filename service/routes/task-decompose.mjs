// The AI breakdown of a task, answered locally and deterministically: the same title, context and depth
// always give the same steps. A detailed breakdown holds the balanced and the minimal ones (each step
// carries the lowest depth at which it is shown), so the interface can narrow it without a new request.
import { HttpError } from "../lib/http.mjs";
import { nowIso } from "../lib/db.mjs";
import { inLocale, requestContentLocale } from "../lib/locale.mjs";
import { bumpTaskVersion, insertStep, insertTask, ownedTaskRow, taskRecord } from "../lib/tasks.mjs";
import { ownedInboxRow } from "../lib/inbox.mjs";
import { invalidField } from "../lib/validate.mjs";

const MAX_TITLE = 500;
const MAX_CONTEXT = 10000;
const MAX_PARTS = 6;

const TEXTS = {
  "en-US": {
    gather: (t) => `Gather what you need for "${t}"`,
    start: (t) => `Do the first 10 minutes of "${t}"`,
    finish: (t) => `Finish and check "${t}"`,
    part: (p) => p,
    block: "Block 25 minutes in your calendar",
    review: "Review the result once",
    outline: "Write a three-line outline",
    sub1: "Open the files or tools",
    sub2: "Close everything else",
    draft: "Draft with AI",
    plan: "Plan with AI",
    message: (t, n, first) => `I broke "${t}" into ${n} steps. Start with: ${first}.`,
  },
  "zh-CN": {
    gather: (t) => `准备「${t}」需要的东西`,
    start: (t) => `先做「${t}」的前 10 分钟`,
    finish: (t) => `完成并检查「${t}」`,
    part: (p) => p,
    block: "在日程里留出 25 分钟",
    review: "把结果检查一遍",
    outline: "写一个三行的提纲",
    sub1: "打开要用的文件或工具",
    sub2: "关掉其他的东西",
    draft: "AI 起草",
    plan: "AI 规划",
    message: (t, n, first) => `已把「${t}」拆成 ${n} 步。先从这一步开始：${first}。`,
  },
};

// Parts of a title that already lists several things ("a, b and c", "甲、乙然后丙").
function titleParts(title) {
  return title
    .split(/\s*(?:[,;，；、]|\band then\b|\band\b|然后|再)\s*/i)
    .map((p) => p.trim())
    .filter(Boolean)
    .slice(0, MAX_PARTS);
}

// [{title, min_density, quick?, substeps?}] for the given depth (0, 1 or 2).
export function breakdownPlan(title, density, locale) {
  const tx = inLocale(TEXTS, locale);
  const parts = titleParts(title);
  const core =
    parts.length > 1
      ? parts.map((p, i) => ({ title: tx.part(p), min_density: i === 0 || i === parts.length - 1 ? 0 : 1 }))
      : [
          { title: tx.gather(title), min_density: 0, substeps: [tx.sub1, tx.sub2] },
          { title: tx.outline, min_density: 1, quick: { label: tx.draft, action: "ai_draft" } },
          { title: tx.start(title), min_density: 0, quick: { label: tx.plan, action: "ai_plan" } },
          { title: tx.finish(title), min_density: 1 },
        ];
  const plan = [{ title: tx.block, min_density: 2 }, ...core, { title: tx.review, min_density: 2 }];
  return plan.filter((s) => s.min_density <= density);
}

export function register(router, app) {
  const { db } = app;

  router.post("/tasks/decompose", (ctx) => {
    const body = ctx.body ?? {};
    if (typeof body !== "object" || Array.isArray(body)) throw new HttpError(422, "validation_failed");
    const { task_id: taskId, inbox_item_id: inboxItemId } = body;
    const title = typeof body.title === "string" ? body.title.trim() : "";
    if (!title || title.length > MAX_TITLE) throw invalidField("title");
    const context = body.context ?? null;
    if (context !== null && (typeof context !== "string" || context.length > MAX_CONTEXT)) throw invalidField("context");
    const density = body.density ?? 1;
    if (![0, 1, 2].includes(density)) throw invalidField("density");
    if (taskId !== undefined && taskId !== null && typeof taskId !== "string") throw invalidField("task_id");
    if (inboxItemId !== undefined && inboxItemId !== null && typeof inboxItemId !== "string") throw invalidField("inbox_item_id");
    // Ids from the caller must name the caller's own records.
    const existing = taskId ? ownedTaskRow(db, ctx.user.id, taskId) : null;
    const inboxItem = inboxItemId ? ownedInboxRow(db, ctx.user.id, inboxItemId) : null;
    const locale = requestContentLocale(ctx.req);
    const plan = breakdownPlan(title, density, locale);

    const id = db.transaction(() => {
      const now = nowIso();
      let id;
      if (existing) {
        id = existing.id;
        db.prepare("DELETE FROM task_steps WHERE task_id = ?").run(id);
        db.prepare("UPDATE tasks SET density = ?, status = CASE WHEN status = 'draft' THEN 'active' ELSE status END, updated_at = ? WHERE id = ?").run(
          density,
          now,
          id,
        );
      } else {
        id = insertTask(db, ctx.user.id, {
          title,
          description: context,
          density,
          status: "active",
          inbox_item_id: inboxItem?.id ?? null,
        });
      }
      let mva = null;
      for (const step of plan) {
        const stepId = insertStep(db, id, null, { title: step.title, min_density: step.min_density });
        if (step.quick) db.prepare("UPDATE task_steps SET ai_quick_actions = ? WHERE id = ?").run(JSON.stringify([step.quick]), stepId);
        for (const sub of step.substeps ?? []) insertStep(db, id, stepId, { title: sub, min_density: 1 });
        // The first step shown at the smallest depth is the one to start with.
        if (!mva && step.min_density === 0) mva = stepId;
      }
      if (mva) db.prepare("UPDATE task_steps SET is_mva = 1 WHERE id = ?").run(mva);
      db.prepare("UPDATE tasks SET mva_step_id = ? WHERE id = ?").run(mva, id);
      if (inboxItem) {
        db.prepare("UPDATE inbox_items SET task_id = ?, category = 'task', updated_at = ? WHERE id = ?").run(id, now, inboxItem.id);
      }
      bumpTaskVersion(db, ctx.user.id);
      return id;
    })();
    const task = taskRecord(db, ownedTaskRow(db, ctx.user.id, id));
    const tx = inLocale(TEXTS, locale);
    const first = task.steps.find((s) => s.id === task.mva_step_id)?.title ?? task.steps[0]?.title ?? title;
    return { task, ai_message: tx.message(title, task.steps.length, first) };
  });
}
