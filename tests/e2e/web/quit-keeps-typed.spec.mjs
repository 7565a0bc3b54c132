// A quit a moment after typing keeps what was typed, in every field that saves by itself, on every
// signed-in page. The sweep finds its own targets the way the refused-writes sweep does (every page of
// the export, its text fields, also behind the buttons that open more): a field saves by itself when
// typing into it and leaving it with Tab sends a write that carries the text, with no Enter and no
// button. Each such field is typed into afresh and the program quits 0.2 s later, as the desktop shell
// quits a page: it runs the handlers the page gave it for a bounded moment, then the page is gone.
// Started again, the page shows the text. A sweep that judged no field fails.
import fs from "node:fs";
import path from "node:path";
import { test, expect } from "@playwright/test";
import { installBridgeDouble } from "../support/bridge-double.mjs";
import { FIELDS, OPENERS, SIGNED_OUT, fieldsToType, openFields } from "../support/fields.mjs";
import { leaveForBlank } from "../support/leave-page.mjs";
import { repoRoot } from "../support/service.mjs";
import { registerFresh } from "../support/signed-in.mjs";
import { exportRoutes, reachOf, routeFor, seedItems } from "../support/sweep.mjs";

const webOut = process.env.LARKSPAN_WEB_OUT ?? path.join(repoRoot, "web", "out");
const routes = fs.existsSync(webOut) ? exportRoutes(webOut).filter((route) => !SIGNED_OUT.has(route)) : [];
// The shell waits this long for a page's close handlers, then the window goes.
const SHELL_CLOSE_MS = 2000;
// The quit comes this long after the last key.
const QUIT_AFTER_MS = 200;
// A field that saves when left has sent its write by then.
const LEAVE_WRITE_MS = 2000;

// The shell's close as the page meets it: the handlers it registers, run at the quit within the moment
// the shell gives them. Installed after any bridge double, whose shell global it completes.
async function installShellClose(page) {
  await page.addInitScript((limit) => {
    const handlers = new Set();
    const shell = window.__LARKSPAN__ ?? (window.__LARKSPAN__ = {});
    shell.window = {
      beforeClose(handler) {
        handlers.add(handler);
        return () => handlers.delete(handler);
      },
    };
    window.__sweepQuit = () =>
      Promise.race([Promise.allSettled([...handlers].map(async (handler) => handler())), new Promise((resolve) => setTimeout(resolve, limit))]);
  }, SHELL_CLOSE_MS);
}

// Pages swept at once, each in a browser context of its own with a user of its own.
const AT_ONCE = 3;

// Sweeps one page: the fields that save by themselves (where they are), and what each quit lost.
async function sweepPage(browser, route) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const found = [];
  const lost = [];
  try {
    const reach = reachOf(route);
    if (reach.bridge) await installBridgeDouble(page, () => undefined);
    await installShellClose(page);
    const email = await registerFresh(page, "quit-typed");
    const url = reach.onboarded ? routeFor(route, await seedItems(page, { email, focusRound: reach.focusRound })) : route;
    // The bodies of the writes the page sent.
    const bodies = [];
    page.on("request", (request) => {
      if (!["GET", "HEAD", "OPTIONS"].includes(request.method())) bodies.push(request.postData() ?? "");
    });
    const sent = (text) => bodies.some((body) => body.includes(text));
    const visit = async () => {
      await page.goto(url);
      await page.waitForLoadState("networkidle");
      return true;
    };
    // What was typed is back on the page: in a field, or in the page's text.
    const shown = (text) =>
      page.evaluate(
        (wanted) => [...document.querySelectorAll("input, textarea")].some((f) => f.value.includes(wanted)) || document.body.innerText.includes(wanted),
        text,
      );

    await visit();
    const openers = await page.locator(OPENERS).count();
    for (let opener = -1; opener < openers; opener += 1) {
      if (!(await openFields(page, visit, opener, expect))) continue;
      const fields = await fieldsToType(page, opener);
      for (const [n, index] of fields.entries()) {
        const where = `${route} opener ${opener} field ${index}`;
        // Typed and left with Tab: a write that carries the text makes it a field that saves by itself.
        if (n > 0 && !(await openFields(page, visit, opener, expect))) break;
        const probe = `Probe ${opener + 1}.${index}.${Date.now() % 100000}`;
        const field = page.locator(FIELDS).nth(index);
        if (!(await field.isVisible().catch(() => false)) || !(await field.isEditable().catch(() => false))) continue;
        await field.fill(probe);
        await field.press("Tab");
        const saves = await expect
          .poll(() => sent(probe), { timeout: LEAVE_WRITE_MS })
          .toBe(true)
          .then(
            () => true,
            () => false,
          );
        if (!saves) continue;
        found.push(where);

        // Typed afresh, the caret still in the field, and the program quits.
        if (!(await openFields(page, visit, opener, expect))) continue;
        const typed = `Kept ${opener + 1}.${index}.${Date.now() % 100000}`;
        await page.locator(FIELDS).nth(index).fill(typed);
        await page.waitForTimeout(QUIT_AFTER_MS);
        await page.evaluate(() => window.__sweepQuit());
        await leaveForBlank(page);

        // Started again: the page shows what the service holds.
        await openFields(page, visit, opener, expect);
        if (!(await shown(typed))) lost.push(`${where}: "${typed}"`);
      }
    }
  } finally {
    await leaveForBlank(page).catch(() => undefined);
    await context.close();
  }
  return { found, lost };
}

// One test for the whole sweep, so that it can fail when it judged nothing.
test("a quit right after typing keeps the text of every field that saves by itself, on every page", async ({ browser }) => {
  test.setTimeout(1_500_000);
  expect(routes).toEqual(expect.arrayContaining(["/tasks", "/settings", "/task/__larkspan__"]));
  const results = new Map();
  const waiting = [...routes];
  const worker = async () => {
    for (let route = waiting.shift(); route !== undefined; route = waiting.shift()) results.set(route, await sweepPage(browser, route));
  };
  await Promise.all(Array.from({ length: AT_ONCE }, worker));
  const found = [...results.values()].flatMap((result) => result.found);
  const lost = [...results.values()].flatMap((result) => result.lost);
  test.info().annotations.push({ type: "fields that save by themselves", description: found.join(", ") || "none" });
  expect(found.length, "fields that save by themselves, on all pages").toBeGreaterThan(0);
  expect(lost, "what a quit lost").toEqual([]);
});
