// A refused write keeps what was typed, on every page. The sweep finds its own targets: every signed-in
// page of the export (a dynamic route for one seeded item of its kind), and on each every text field a
// user can type into, also behind the buttons that open a dialog or a disclosure and, on a page of steps,
// on each step its own forward buttons reach. Each field gets a line and is sent; when that sends a write,
// the service (or the desktop shell's bridge) refuses it (404, 409 or 500 with a code the interface knows)
// and the typed line must still be on screen, with a message in the interface's language (French here)
// and none of the English texts for those codes. A field that sends no write is no target.
import fs from "node:fs";
import path from "node:path";
import { test, expect } from "@playwright/test";
import { installBridgeDouble } from "../support/bridge-double.mjs";
import { leaveForBlank } from "../support/leave-page.mjs";
import { repoRoot } from "../support/service.mjs";
import { registerFresh } from "../support/signed-in.mjs";
import { FIELDS, OPENERS, SIGNED_OUT, openFields } from "../support/fields.mjs";
import { exportRoutes, reachOf, routeFor, seedItems } from "../support/sweep.mjs";

const webOut = process.env.LARKSPAN_WEB_OUT ?? path.join(repoRoot, "web", "out");
const catalog = (locale) => JSON.parse(fs.readFileSync(path.join(repoRoot, "web", "messages", `${locale}.json`), "utf8"));
const english = catalog("en-US").Errors;
const french = catalog("fr-FR").Errors;

const REFUSALS = [
  { status: 404, detail: "not_found", text: "gone" },
  { status: 409, detail: "tasks_changed", text: "tasksChanged" },
  { status: 500, detail: "internal_error", text: "internal" },
];
// The catalog's words for a button that sends what was typed (French, the sweep's language): the texts
// whose key names such an action ("save", "saveName", "pairDevice", "start", ...).
const SEND_KEYS = /^(save|send|submit|add|create|confirm|start|run|pair|install|rename)([A-Z]|$)/;
function sendWords(node, key = "", words = new Set()) {
  if (typeof node === "string") {
    if (SEND_KEYS.test(key)) words.add(node);
  } else if (node && typeof node === "object") for (const [k, v] of Object.entries(node)) sendWords(v, k, words);
  return words;
}
const SEND_WORDS = [...sendWords(catalog("fr-FR"))];

const routes = fs.existsSync(webOut) ? exportRoutes(webOut).filter((route) => !SIGNED_OUT.has(route)) : [];

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

test("the sweep finds signed-in pages to visit", () => {
  expect(routes).toEqual(
    expect.arrayContaining([
      "/inbox",
      "/tasks",
      "/settings",
      "/settings/local-runtime",
      "/focus",
      "/onboarding",
      "/task/__larkspan__",
      "/journeys/__larkspan__",
    ]),
  );
});

// On a page of steps, the buttons of the step itself (not the links or openers around it).
const STEP_BUTTONS = 'main button:visible:not([disabled], [aria-disabled="true"], [aria-haspopup], [aria-expanded], [role="tab"])';
// What says why a write failed: an alert, or an open notice in the list of toasts (the toasts' region
// holds a list; what is announced of a notice lives only a moment, so the notice itself is looked for).
const MESSAGES = '[role="alert"], [role="region"] > ol > li[data-state="open"]';
// A page of steps is walked this far at most.
const MAX_STEPS = 12;
// After a send that moved on to another step, that step's own buttons are pressed this often for the write.
const FOLLOW_PRESSES = 3;

// A step is known by its heading.
const heading = (page) =>
  page
    .locator("main h1")
    .first()
    .textContent({ timeout: 2000 })
    .then(
      (text) => (text ?? "").trim(),
      () => "",
    );

// Each page's fields are dealt to this many tests by the order they are met, so each test stays well
// within its time limit with a busy machine; a page of steps is walked in one, and the local runtime,
// with many fields behind its tabs, is dealt to more.
const partsOf = (route) => (reachOf(route).steps ? 1 : route.startsWith("/settings/local-runtime") ? 6 : 3);

for (const route of routes)
  for (let part = 0; part < partsOf(route); part += 1) {
    test(`a refused write on ${route} keeps what was typed, in the page's language (part ${part + 1})`, async ({ page }) => {
      const reach = reachOf(route);
      let refusal = null;
      let writes = 0;
      if (reach.bridge) await installBridgeDouble(page, () => (writes += refusal === null ? 0 : 1));
      const email = await registerFresh(page, "refused", { locale: "fr-FR" });
      let url = route;
      // Every user has one item of each kind (a dynamic route shows one of them).
      if (reach.onboarded) url = routeFor(route, await seedItems(page, { email, focusRound: reach.focusRound }));
      await page.route("http://127.0.0.1:5066/**", async (request) => {
        const method = request.request().method();
        if (refusal === null || ["GET", "HEAD", "OPTIONS"].includes(method)) return request.continue();
        writes += 1;
        await request.fulfill({
          status: refusal.status,
          headers: { "access-control-allow-origin": "http://127.0.0.1:5065", "access-control-allow-credentials": "true", "content-type": "application/json" },
          body: JSON.stringify({ detail: refusal.detail }),
        });
      });
      // The shell's bridge refuses with the same codes.
      const refuse = async (refused) => {
        refusal = refused;
        if (reach.bridge) await page.evaluate((code) => (window.__sweepRefuse = code), refused?.detail ?? null);
      };

      // A page of steps: the headings of the steps found so far and the button that leads on from each.
      const steps = { headings: [], forward: [] };
      // Back on the step `at` from where the page opens (it may open on a later step it remembers).
      const toStep = async (at) => {
        for (let moves = 0; moves <= MAX_STEPS; moves += 1) {
          const shown = steps.headings.indexOf(await heading(page));
          if (shown === at) return true;
          if (shown < 0 || shown > at) return false;
          const before = steps.headings[shown];
          await page.locator(STEP_BUTTONS).nth(steps.forward[shown]).click({ timeout: 5000 });
          await expect.poll(() => heading(page)).not.toBe(before);
        }
        return false;
      };
      const visit = async (at = 0) => {
        await refuse(null);
        await page.goto(url);
        await page.waitForLoadState("networkidle");
        return !reach.steps || (await toStep(at));
      };
      // The button of step `at` that leads on to another step on the same page (its index among the step's
      // buttons), or -1. Found by pressing them in turn; the page is left on the step it leads to.
      const findForward = async (at) => {
        const count = await page.locator(STEP_BUTTONS).count();
        for (let index = 0; index < count; index += 1) {
          if (!(await visit(at))) return -1;
          const before = await heading(page);
          const path = new URL(page.url()).pathname;
          await page.locator(STEP_BUTTONS).nth(index).click({ timeout: 5000 });
          await page.waitForLoadState("networkidle");
          const moved = await expect
            .poll(() => heading(page), { timeout: 2000 })
            .not.toBe(before)
            .then(
              () => true,
              () => false,
            );
          if (moved && new URL(page.url()).pathname === path && (await heading(page)) !== "") return index;
        }
        return -1;
      };

      let tried = 0;
      let met = 0;
      // Every field of step `at` (the page itself, without steps), also behind its openers.
      const sweepFields = async (at) => {
        if (!(await visit(at))) return;
        const openers = await page.locator(OPENERS).count();
        for (let opener = -1; opener < openers; opener += 1) {
          const open = () => openFields(page, () => visit(at), opener, expect);
          if (!(await open())) continue;
          // A field typed into leaves the page changed: the next one is reached afresh.
          let touched = false;
          const shownBefore = opener < 0 ? 0 : await page.locator(FIELDS).count();
          for (let index = 0; index < shownBefore || (opener < 0 && index < (await page.locator(FIELDS).count())); index += 1) {
            if (touched && !(await open())) break;
            touched = false;
            const field = page.locator(FIELDS).nth(index);
            if ((await field.count()) === 0 || !(await field.isVisible()) || !(await field.isEditable())) continue;
            if (opener >= 0 && (await field.evaluate((f) => f.hasAttribute("data-sweep-before")))) continue;
            // The page's fields are dealt to the parts in the order they are met.
            if (!reach.steps && met++ % partsOf(route) !== part) continue;
            touched = true;
            const typed = `Brouillon ${at}.${opener + 1}.${index} gardé`;
            const refused = REFUSALS[tried % REFUSALS.length];
            await field.fill(typed);
            // The messages already on screen are not the refusal's.
            await page.locator(MESSAGES).evaluateAll((shown) => shown.forEach((m) => m.setAttribute("data-sweep-old", m.innerText)));
            const before = writes;
            await refuse(refused);
            // A line is sent by its Enter, by leaving the field (fields that save on blur) or by its form's
            // submit button; a field none of these sends is no target (a filter, a search).
            const wrote = () =>
              expect
                .poll(() => writes, { timeout: 4000 })
                .toBeGreaterThan(before)
                .then(
                  () => true,
                  () => false,
                );
            const submit = field.locator("xpath=ancestor::form[1]").locator('button[type="submit"]:visible');
            // Or by a button beside it that the catalog names as one that sends.
            const beside = await field.evaluate((f, words) => {
              const box = f.closest('form, [role="dialog"], section, aside, li') ?? document.body;
              const button = [...box.querySelectorAll("button")].find(
                (b) => !b.disabled && b.offsetParent !== null && words.includes((b.getAttribute("aria-label") ?? b.textContent ?? "").trim()),
              );
              if (!button) return false;
              button.setAttribute("data-sweep-send", "");
              return true;
            }, SEND_WORDS);
            // A send that took the field away (the form moved on) is not tried on it again.
            const gone = async () => !(await field.isVisible().catch(() => false));
            let sent = false;
            const sends = [
              () => field.press("Enter"),
              () => field.press("Tab"),
              async () => (await submit.count()) > 0 && (await submit.first().click({ timeout: 5000 })),
              async () => beside && (await page.locator("[data-sweep-send]:visible").count()) > 0 && (await page.locator("[data-sweep-send]").first().click()),
            ];
            for (const send of sends) {
              if (sent || (await gone()) || (await send()) === false) continue;
              sent = await wrote();
            }
            // On a page of steps, a send may only lead on to the step that sends the line: its own buttons
            // are pressed until the write goes.
            for (let press = 0; reach.steps && !sent && (await gone()) && press < FOLLOW_PRESSES; press += 1) {
              const next = page.locator(STEP_BUTTONS).first();
              if ((await next.count()) === 0) break;
              await next.click({ timeout: 5000 });
              sent = await wrote();
            }
            if (!sent) continue;
            tried += 1;
            await page.waitForLoadState("networkidle");
            const where = `${route} step ${at} opener ${opener} field ${index} refused with ${refused.status}`;
            // A message says why, in French, and no English text of these codes is on screen. Each field is
            // typed into on a fresh page, so a message that was on screen before the send (an empty live
            // region, a notice of the page's own) is not the refusal's: it counts once it says something new.
            // Only then has the page taken the refusal, and only then is what it kept looked at.
            const newMessages = () =>
              page
                .locator(MESSAGES)
                .evaluateAll(
                  (shown) =>
                    shown.filter((m) => m.getClientRects().length > 0 && m.innerText.trim() !== "" && m.getAttribute("data-sweep-old") !== m.innerText).length,
                );
            await expect.poll(newMessages, { message: `${where}: no message` }).toBeGreaterThan(0);
            // What was typed stays on screen: in its field, or in whatever shows it now.
            const kept = () =>
              page.evaluate((text) => {
                const fields = [...document.querySelectorAll("input, textarea")].filter((f) => f.value.includes(text));
                return fields.length > 0 || document.body.innerText.includes(text);
              }, typed);
            expect(await kept(), `${where}: the typed text is gone`).toBe(true);
            const text = await page.evaluate(() => document.body.innerText);
            for (const key of Object.keys(english))
              expect(text.includes(english[key]) && english[key] !== french[key], `${where}: English "${english[key]}" on screen`).toBe(false);
            expect(text, `${where}: the bare code on screen`).not.toContain(refused.detail);
          }
        }
      };

      if (!reach.steps) {
        await sweepFields(0);
      } else {
        // Each step is swept, then the walk goes on through the button that leads on from it.
        await refuse(null);
        await page.goto(url);
        await page.waitForLoadState("networkidle");
        for (let at = 0; at < MAX_STEPS; at += 1) {
          steps.headings[at] = await heading(page);
          await sweepFields(at);
          const forward = await findForward(at);
          if (forward < 0) break;
          steps.forward[at] = forward;
        }
        test.info().annotations.push({ type: "steps", description: steps.headings.join(" | ") });
      }
      test.info().annotations.push({ type: "refused writes", description: String(tried) });
    });
  }
