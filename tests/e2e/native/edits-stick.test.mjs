// A user's edits in the real window stick, at app://localhost against the service stand-in on another
// origin (its cookies unreadable from the page): each write is one request once the page holds the
// session's CSRF token, overlapping writes all land, a dragged step keeps its place after a reload,
// Today shows what the task page and the plain-text mode changed, and an address the window refuses is
// shown for copying. Requests are counted at a recording proxy that stands where the interface expects
// the service (127.0.0.1:5066).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";

import { startService } from "../support/service.mjs";
import { startServiceProxy } from "../support/service-proxy.mjs";
import { assertNoPageErrors, callServiceInWindow, caretAtLineEnd, openPage, signUpInWindow, startApp, waitFor, watchPageErrors } from "./harness.mjs";

describe("edits in the window stick", () => {
  let service;
  let proxy;
  let app;
  let taskId;
  before(async () => {
    service = await startService({ port: 0 });
    // Every request the window sends to the service, in arrival order.
    proxy = await startServiceProxy({ port: 5066, target: Number(new URL(service.url).port), record: true });
    app = await startApp();
    await signUpInWindow(app, "edits");
    const made = await callServiceInWindow(app, "POST", "/tasks/decompose", { title: "Write the quarterly report", density: 1 });
    taskId = made.body?.task?.id;
    assert.ok(taskId, JSON.stringify(made));
  });
  after(async () => {
    await app?.stop();
    await proxy?.stop();
    await service?.stop();
  });

  it("drags a step above another: three writes at once, one request each, and the order stands after a reload", async () => {
    const url = `app://localhost/task/${taskId}?from=tasks`;
    const opened = proxy.mark();
    await openPage(app, url, () => app.execute(`return document.querySelectorAll("li[data-step-id]").length === 4 || null`), "the task page's steps");
    // The page fetches the token it cannot read from the cookie before its first write, so even that
    // write is sent once, never refused.
    await app.click("button[aria-pressed]");
    await waitFor(() => proxy.seen.some((r) => r.method === "PATCH" && r.path.endsWith(`/tasks/${taskId}`) && r.status === 200) || null, {
      what: "the first write",
    });
    const first = proxy.since(opened).filter((r) => r.method === "PATCH" && r.path.endsWith(`/tasks/${taskId}`));
    assert.deepEqual(
      first.map((r) => r.status),
      [200],
      "the first write is sent once",
    );
    assert.deepEqual(
      proxy.since(opened).filter((r) => r.status === 403),
      [],
      "nothing is refused",
    );
    const before = await app.execute(`return [...document.querySelectorAll("li[data-step-id]")].map((li) => li.dataset.stepId)`);

    // The third step's handle, dragged above the first card: the three first steps change places.
    const start = await app.execute(`const cards = document.querySelectorAll("li[data-step-id]");
      cards[2].scrollIntoView({ block: "center" });
      const h = cards[2].querySelector("[aria-label='Drag to reorder']").getBoundingClientRect();
      return { x: Math.round(h.x + h.width / 2), y: Math.round(h.y + h.height / 2) };`);
    const top = await app.execute(
      `const r = document.querySelectorAll("li[data-step-id]")[0].getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + 2) };`,
    );
    const mark = proxy.mark();
    const moves = [];
    for (let i = 1; i <= 10; i += 1) moves.push({ type: "pointerMove", duration: 30, x: start.x, y: Math.round(start.y + ((top.y - start.y) * i) / 10) });
    await app.actions([
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", duration: 0, x: start.x, y: start.y },
          { type: "pointerDown", button: 0 },
          ...moves,
          { type: "pause", duration: 200 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ]);
    const expected = [before[2], before[0], before[1], before[3]];
    const writes = await waitFor(
      () => {
        const stepWrites = proxy.since(mark).filter((r) => r.method === "PATCH" && r.path.includes(`/tasks/${taskId}/steps/`));
        return stepWrites.length >= 3 && stepWrites.every((r) => r.status) ? stepWrites : null;
      },
      { what: "the reorder's writes" },
    );
    assert.deepEqual(
      writes.map((r) => r.status),
      [204, 204, 204],
    );
    assert.equal(new Set(writes.map((r) => r.path)).size, 3, "each write is sent once");
    assert.deepEqual(
      proxy.since(mark).filter((r) => r.path.endsWith("/auth/csrf")),
      [],
      "no renewal in steady state",
    );

    await app.navigate(url);
    await waitFor(() => app.execute(`return document.querySelectorAll("li[data-step-id]").length === 4 || null`), { what: "the reloaded steps" });
    assert.deepEqual(await app.execute(`return [...document.querySelectorAll("li[data-step-id]")].map((li) => li.dataset.stepId)`), expected);
  });

  // The task page's own time field, typed into with real key presses on the display: WebKit's time
  // control kept every digit in the hour part, so "9:15a" was shown as "09:15 PM" and never stored.
  describe("the task page's time field", () => {
    const FIELD = "[data-testid=schedule-popover] input";
    let id;
    let x;
    let window;
    const scheduleWrites = (mark) =>
      proxy.since(mark).filter((r) => r.method === "PATCH" && r.path.endsWith(`/tasks/${id}`) && r.body.includes("scheduled_at"));
    const fieldState = () =>
      app.execute(`const f = document.querySelector(${JSON.stringify(FIELD)});
        if (!f) return { value: null, invalid: null, said: "", focused: false };
        const said = document.getElementById(f.getAttribute("aria-describedby") || "");
        return { value: f.value, invalid: f.getAttribute("aria-invalid"), said: said ? said.textContent : "", focused: document.activeElement === f };`);
    const openPopover = async () => {
      await openPage(
        app,
        `app://localhost/task/${id}?from=tasks`,
        () => app.execute(`return document.querySelector("[aria-haspopup='dialog']") ? true : null`),
        "the task page",
      );
      await app.click("[aria-haspopup='dialog']");
      await waitFor(() => app.execute(`return document.querySelector(${JSON.stringify(FIELD)}) ? true : null`), { what: "the time field" });
    };
    // Clicks into the field and types there as a user does, key by key.
    const typeIntoField = async (text, ...keys) => {
      const at = await app.execute(
        `const r = document.querySelector(${JSON.stringify(FIELD)}).getBoundingClientRect(); return [Math.round(r.x + r.width - 8), Math.round(r.y + r.height / 2)];`,
      );
      x("mousemove", "--window", window, String(at[0]), String(at[1]), "click", "1");
      await waitFor(async () => (await fieldState()).focused || null, { what: "the field's focus" });
      x("key", "--delay", "60", "ctrl+a", "BackSpace");
      x("type", "--delay", "80", text);
      for (const key of keys) x("key", key);
    };
    const todayAt = (hour, minute) => {
      const now = new Date();
      return new Date(now.getFullYear(), now.getMonth(), now.getDate(), hour, minute).toISOString();
    };

    before(async () => {
      const made = await callServiceInWindow(app, "POST", "/tasks", { title: "Call the bank", density: 1 });
      id = made.body?.id;
      assert.ok(id, JSON.stringify(made));
      assert.equal(made.body.scheduled_at ?? null, null);
      x = (...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: app.display } }).toString();
      [window] = x("search", "--onlyvisible", "--name", ".").trim().split("\n");
      x("windowfocus", "--sync", window);
    });

    it("keeps a day picked without a time, says a time is needed, and stores the day with the time typed next", async () => {
      await openPopover();
      const mark = proxy.mark();
      await app.execute(`const today = String(new Date().getDate());
        [...document.querySelectorAll("[role=dialog] [role=gridcell] button")].find((b) => b.textContent.trim() === today).click();`);
      const said = await waitFor(
        async () => {
          const state = await fieldState();
          return state.said && state.focused ? state : null;
        },
        { what: "the word that a time is needed" },
      );
      assert.equal(said.said, "Type a time to schedule this day.");
      assert.deepEqual(scheduleWrites(mark), [], "a day alone is not stored");

      await typeIntoField("7p", "Return");
      const writes = await waitFor(() => (scheduleWrites(mark).length && scheduleWrites(mark).every((r) => r.status) ? scheduleWrites(mark) : null), {
        what: "the day's write",
      });
      assert.deepEqual(
        writes.map((r) => [r.status, JSON.parse(r.body).scheduled_at]),
        [[200, todayAt(19, 0)]],
      );
      assert.equal((await fieldState()).said, "");
    });

    it("stores 9:15a typed key by key as 09:15, once, on leaving the field, and shows what it understood", async () => {
      await openPopover();
      const mark = proxy.mark();
      await typeIntoField("9:15a");
      await waitFor(async () => ((await fieldState()).value === "9:15a" ? true : null), { what: "the typed text" });
      assert.deepEqual(scheduleWrites(mark), [], "nothing is stored while the user types");
      x("key", "Return");
      const writes = await waitFor(() => (scheduleWrites(mark).length && scheduleWrites(mark).every((r) => r.status) ? scheduleWrites(mark) : null), {
        what: "the time's write",
      });
      assert.deepEqual(
        writes.map((r) => [r.status, JSON.parse(r.body).scheduled_at]),
        [[200, todayAt(9, 15)]],
      );
      const state = await fieldState();
      assert.equal(state.value.replace(/\s/g, " "), "9:15 AM");
      assert.equal(state.invalid, null);
      // Leaving the field afterwards sends nothing more: a later write of another field is seen first.
      x("key", "Tab");
      await waitFor(async () => ((await fieldState()).focused ? null : true), { what: "the field to lose the focus" });
      await app.execute(`document.querySelector("button[aria-pressed]").click()`);
      await waitFor(() => proxy.since(mark).some((r) => r.method === "PATCH" && r.body.includes("must_do_today") && r.status) || null, {
        what: "a later write",
      });
      assert.equal(scheduleWrites(mark).length, 1, "the time is stored once");
      const stored = await callServiceInWindow(app, "GET", `/tasks/${id}`);
      assert.equal(new Date(stored.body.scheduled_at).toISOString(), todayAt(9, 15));
    });

    it("says in the field that 9:75 is not a time, says so again on closing, and stores nothing", async () => {
      await openPopover();
      const mark = proxy.mark();
      await typeIntoField("9:75", "Return");
      const state = await waitFor(
        async () => {
          const s = await fieldState();
          return s.invalid === "true" ? s : null;
        },
        { what: "the field's complaint" },
      );
      assert.equal(state.value, "9:75");
      assert.equal(state.said, "That is not a time. Type it like 9:15 AM or 21:15.");
      x("key", "Escape");
      await waitFor(() => app.execute(`return document.body.innerText.includes("Schedule not changed") || null`), { what: "the word on closing" });
      // The page had every chance to send: a later write of another field is seen first.
      await app.execute(`document.querySelector("button[aria-pressed]").click()`);
      await waitFor(() => proxy.since(mark).some((r) => r.method === "PATCH" && r.body.includes("must_do_today") && r.status) || null, {
        what: "a later write",
      });
      assert.deepEqual(scheduleWrites(mark), [], "an entry that is not a time is not stored");
      const stored = await callServiceInWindow(app, "GET", `/tasks/${id}`);
      assert.equal(new Date(stored.body.scheduled_at).toISOString(), todayAt(9, 15));
    });
  });

  it("adds a task with +, takes its title, and Today shows the title after going back", async () => {
    await openPage(
      app,
      "app://localhost/today/?taskView=timeline",
      () => app.execute(`return document.querySelector("button[aria-label='Add task']") ? true : null`),
      "Today's timeline",
    );
    await app.click("button[aria-label='Add task']");
    await waitFor(async () => ((await app.url()).includes("/task/") ? true : null), { what: "the new task's page" });
    // The title is a text area that wraps a long title.
    await waitFor(() => app.execute(`const t = document.activeElement; return t && t.tagName === "TEXTAREA" && t.value === "New task" ? true : null`), {
      what: "the focused title",
    });
    await app.execute(`document.activeElement.select()`);
    await app.type("textarea[aria-label]:focus", "Buy stamps");
    await app.click("button[aria-label='Back']");
    await waitFor(async () => ((await app.url()).includes("/today") ? true : null), { what: "Today again" });
    await waitFor(
      () =>
        app.execute(
          `const rows = [...document.querySelectorAll("[data-testid=timeline-row]")].map((r) => r.textContent); return rows.some((t) => t.includes("Buy stamps")) && !rows.some((t) => t.includes("New task")) ? rows : null`,
        ),
      { what: "the title on Today", timeout: 15000 },
    );
  });

  it("edits a line in the plain-text mode, and the timeline shows it after switching back", async () => {
    await openPage(
      app,
      "app://localhost/today/?taskView=text",
      () => app.execute(`return document.querySelector(".cm-content")?.textContent.includes("Buy stamps") || null`),
      "the plain-text editor",
    );
    await watchPageErrors(app);
    await caretAtLineEnd(app, "Buy stamps");
    const mark = proxy.mark();
    await app.type(".cm-content", " and envelopes");
    await waitFor(() => proxy.since(mark).some((r) => r.method === "POST" && r.path.endsWith("/tasks/batch-tree-mutate") && r.status === 200) || null, {
      what: "the text mode's save",
    });
    await app.click("button[aria-label='Back to timeline']");
    await waitFor(
      () =>
        app.execute(
          `return [...document.querySelectorAll("[data-testid=timeline-row]")].some((r) => r.textContent.includes("Buy stamps and envelopes")) || null`,
        ),
      { what: "the edited title on the timeline", timeout: 15000 },
    );
    await assertNoPageErrors(app);
  });

  it("shows an address the window refuses to open, for copying", async () => {
    await openPage(app, "app://localhost/settings/", () => app.execute(`return document.querySelector("main") ? true : null`), "a page of the interface");
    const address = "https://example.test/elsewhere?x=1";
    await app.execute(
      `const a = document.createElement("a"); a.id = "refused-under-test"; a.href = arguments[0]; a.target = "_blank"; a.textContent = "elsewhere";
      document.body.prepend(a);`,
      address,
    );
    await app.click("#refused-under-test");
    const shown = await waitFor(
      () => app.execute(`return [...document.querySelectorAll("input[readonly]")].map((i) => i.value).find((v) => v === arguments[0]) ?? null`, address),
      {
        what: "the notice with the address",
      },
    );
    assert.equal(shown, address);
    assert.match(await app.url(), /^app:\/\/localhost\/settings/);
  });

  it("opens the privacy policy from Settings in the window, and goes back", async () => {
    await openPage(app, "app://localhost/settings/", () => app.execute(`return document.querySelector("main") ? true : null`), "the settings page");
    await waitFor(
      () =>
        app.execute(`const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Privacy policy");
          if (!button) return null;
          button.setAttribute("data-privacy-link", "");
          return true;`),
      { what: "the privacy policy button" },
    );
    // A real click: the page asks for a new window, which the window loads in place.
    await app.click("[data-privacy-link]");
    await waitFor(async () => (await app.url()).startsWith("app://localhost/privacy") || null, { what: "the privacy page in the window" });
    await app.execute("history.back()");
    await waitFor(async () => (await app.url()).startsWith("app://localhost/settings") || null, { what: "settings after going back" });
  });
});
