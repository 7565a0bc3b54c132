// A refused write keeps what was typed, on every page. The sweep finds its own targets: every signed-in
// page of the export, and on each every text field a user can type into. Each field gets a line and an
// Enter; when that sends a write, the service refuses it (404, 409 or 500 with a code the interface knows)
// and the typed line must still be on screen, with a message in the interface's language (French here)
// and none of the English texts for those codes. A field whose Enter sends no write is no target.
import fs from "node:fs";
import path from "node:path";
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";
import { repoRoot } from "../support/service.mjs";
import { registerFresh } from "../support/signed-in.mjs";

const webOut = process.env.LARKSPAN_WEB_OUT ?? path.join(repoRoot, "web", "out");
const catalog = (locale) => JSON.parse(fs.readFileSync(path.join(repoRoot, "web", "messages", `${locale}.json`), "utf8"));
const english = catalog("en-US").Errors;
const french = catalog("fr-FR").Errors;

// Pages shown before sign-in, and the placeholders of the dynamic routes, are not swept.
const SIGNED_OUT = new Set([
  "/",
  "/login/",
  "/register/",
  "/forgot-password/",
  "/reset-password/",
  "/verify-email/",
  "/welcome/",
  "/privacy/",
  "/terms/",
  "/crisis/",
  "/auth/complete/",
  "/404/",
  "/_not-found/",
]);
function signedInRoutes(dir = webOut, prefix = "/") {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (!entry.isDirectory() || entry.name.startsWith("_next") || entry.name.startsWith("__")) continue;
    const route = `${prefix}${entry.name}/`;
    if (fs.existsSync(path.join(dir, entry.name, "index.html")) && !SIGNED_OUT.has(route)) found.push(route);
    found.push(...signedInRoutes(path.join(dir, entry.name), route));
  }
  return found;
}

const REFUSALS = [
  { status: 404, detail: "not_found", text: "gone" },
  { status: 409, detail: "tasks_changed", text: "tasksChanged" },
  { status: 500, detail: "internal_error", text: "internal" },
];
// The catalog's words for a button that sends what was typed (French, the sweep's language).
const SEND_KEYS = new Set(["save", "send", "submit", "add", "create", "confirm"]);
function sendWords(node, key = "", words = new Set()) {
  if (typeof node === "string") {
    if (SEND_KEYS.has(key)) words.add(node);
  } else if (node && typeof node === "object") for (const [k, v] of Object.entries(node)) sendWords(v, k, words);
  return words;
}
const SEND_WORDS = [...sendWords(catalog("fr-FR"))];
const FIELDS = 'input:is(:not([type]), [type="text"], [type="email"], [type="url"], [type="search"]), textarea';

const routes = fs.existsSync(webOut) ? signedInRoutes() : [];

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

test("the sweep finds signed-in pages to visit", () => {
  expect(routes).toEqual(expect.arrayContaining(["/inbox/", "/tasks/", "/settings/"]));
});

for (const route of routes) {
  test(`a refused write on ${route} keeps what was typed, in the page's language`, async ({ page }) => {
    await registerFresh(page, "refused", { locale: "fr-FR" });
    let refusal = null;
    let writes = 0;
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

    const visit = async () => {
      refusal = null;
      await page.goto(route);
      await page.waitForLoadState("networkidle");
    };
    // Fields behind a dialog or a disclosure are reached through the button that opens it.
    const OPENERS = 'button:visible:is([aria-haspopup="dialog"], [aria-expanded="false"]:not([aria-haspopup="menu"], [aria-haspopup="listbox"]))';
    await visit();
    const openers = await page.locator(OPENERS).count();
    let tried = 0;
    for (let opener = -1; opener < openers; opener += 1) {
      const open = async () => {
        await visit();
        if (opener < 0) return true;
        const button = page.locator(OPENERS).nth(opener);
        if ((await button.count()) === 0) return false;
        await button.click();
        await page.waitForLoadState("networkidle");
        return true;
      };
      if (!(await open())) continue;
      const shownBefore = opener < 0 ? 0 : await page.locator(FIELDS).count();
      for (let index = 0; index < shownBefore || (opener < 0 && index < (await page.locator(FIELDS).count())); index += 1) {
        if (index > 0 && !(await open())) break;
        const field = page.locator(FIELDS).nth(index);
        if ((await field.count()) === 0 || !(await field.isVisible()) || !(await field.isEditable())) continue;
        // A field already on the page without the opener was swept there.
        if (opener >= 0 && (await field.evaluate((f) => f.closest('[role="dialog"], [data-state="open"]') === null))) continue;
        const typed = `Brouillon ${opener + 1}.${index} gardé`;
        const refused = REFUSALS[tried % REFUSALS.length];
        await field.fill(typed);
        const before = writes;
        refusal = refused;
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
        let sent = false;
        const sends = [
          () => field.press("Enter"),
          () => field.press("Tab"),
          async () => (await submit.count()) > 0 && (await submit.first().click()),
          async () => beside && (await page.locator("[data-sweep-send]").first().click()),
        ];
        for (const send of sends) {
          if (sent || (await send()) === false) continue;
          sent = await wrote();
        }
        if (!sent) continue;
        tried += 1;
        await page.waitForLoadState("networkidle");
        const where = `${route} opener ${opener} field ${index} refused with ${refused.status}`;
        // A message says why (by then the page has taken the refusal), in French, and no English text of
        // these codes is on screen.
        const messages = page.locator('[role="alert"]:visible, li[role="status"]:visible');
        await expect.poll(() => messages.count(), { message: `${where}: no message` }).toBeGreaterThan(0);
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
    test.info().annotations.push({ type: "refused writes", description: String(tried) });
  });
}
