// Every route and dialog checked by axe (WCAG 2.1 A and AA rules) in en-US and zh-CN, on a wide and a
// phone-sized window, in the light and the dark theme: no serious or critical violation may remain. Each
// route is loaded once per locale and window size; the theme is switched on the loaded page, and each of
// its dialogs is opened in turn and checked in both themes before Escape closes it.
import fs from "node:fs";
import path from "node:path";
import { AxeBuilder } from "@axe-core/playwright";
import { test, expect as baseExpect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";
import { repoRoot } from "../support/service.mjs";
import { pushNotification, registerFresh, seed } from "../support/signed-in.mjs";

const expect = baseExpect.configure({ timeout: 20_000 });

const LOCALES = ["en-US", "zh-CN"];
const VIEWPORTS = [
  { name: "wide", width: 1400, height: 1000 },
  { name: "phone", width: 375, height: 667 },
];
const THEMES = ["light", "dark"];
const WCAG_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];
const COLOUR_RULES = ["color-contrast", "link-in-text-block"];

// What a signed-in user owns while the pages are checked: a task with steps (task page, focus page), a
// journey, an inbox idea, a companion session with one event, a notification, an overdue task.
async function seedAccount(page, locale) {
  await registerFresh(page, `a11y-${locale}`, { locale });
  await seed(page, "POST", "/onboarding/complete", {});
  const task = await seed(page, "POST", "/tasks", { title: "Write the weekly update" });
  const steps = [];
  for (const title of ["Open last week's notes", "Draft three points"]) steps.push(await seed(page, "POST", `/tasks/${task.id}/steps`, { title }));
  const overdue = await seed(page, "POST", "/tasks", { title: "Return the library books" });
  await seed(page, "PATCH", `/tasks/${overdue.id}`, { scheduled_at: new Date(Date.now() - 26 * 3600_000).toISOString(), estimated_minutes: 20 });
  await seed(page, "POST", "/inbox", { content: "Ask about the spare key", category: "idea", source: "text" });
  const journey = await seed(page, "POST", "/journeys", { title: "Thesis", category: "learning", generate_initial_stage: true });
  const session = await seed(page, "POST", "/companion/sessions", { mode: "record_only", source_page: "standalone" });
  await seed(page, "POST", `/companion/sessions/${session.id}/events`, { event_type: "note", source: "system", content: "Outline first", payload_json: null });
  await seed(page, "POST", `/companion/sessions/${session.id}/end`, {});
  await pushNotification(page, { type: "message", title: "Welcome aboard", message: "Glad you are here." });
  return { taskId: task.id, stepId: steps[0].id, journeyId: journey.id, sessionId: session.id };
}

// The table of states: every route (a function of the seeded ids for the signed-in ones), and the dialogs
// and menus opened on it one after the other. `ready` names what must show before the page counts as
// loaded.
async function finishFiveTasks(page) {
  for (let i = 1; i <= 5; i += 1) {
    const done = await seed(page, "POST", "/tasks", { title: `Finished errand ${i}` });
    await seed(page, "POST", `/tasks/${done.id}/complete`);
  }
}

const FOCUS = ({ taskId, stepId }) => `/focus?task=${taskId}&step=${stepId}`;
const STATES = [
  { name: "welcome", path: "/welcome/" },
  { name: "privacy", path: "/privacy/" },
  { name: "terms", path: "/terms/" },
  { name: "crisis", path: "/crisis" },
  // The sign-in page's keyboard order (e-mail, password, the forgot-password link, submit, theme switch,
  // Apple, Google, sign-up) is fixed on purpose and differs from the visual order, so it keeps its tab
  // indices.
  { name: "login", path: "/login/", signedOut: true, allow: ["tabindex"] },
  { name: "register", path: "/register/", signedOut: true },
  { name: "forgot password", path: "/forgot-password/", signedOut: true },
  { name: "reset password", path: "/reset-password/?token=abc", signedOut: true },
  { name: "verify email", path: "/verify-email/?token=abc", signedOut: true },
  { name: "auth complete", path: "/auth/complete/", signedOut: true },
  { name: "entry and onboarding", path: "/", signedOut: true, ready: "[role=progressbar]" },
  { name: "onboarding survey", path: "/onboarding?step=3", signedOut: true, ready: "[role=progressbar]" },
  {
    name: "today",
    path: "/today/?taskView=timeline",
    ready: "[data-testid=timeline-row]",
    dialogs: [
      ["AI helper", openAiHelper],
      ["notification drop-down", openDropdown],
      ["notification centre", openNotificationCentre],
      ["avatar menu", openAvatarMenu],
      ["row menu", openRowMenu],
      ["arranging", openArranging],
    ],
  },
  { name: "today text", path: "/today/?taskView=text", ready: "[data-testid=task-text-editor]" },
  { name: "tasks", path: "/tasks/" },
  { name: "task", path: ({ taskId }) => `/task/${taskId}` },
  { name: "inbox", path: "/inbox/" },
  { name: "journeys", path: "/inbox/?tab=journeys" },
  { name: "journey", path: ({ journeyId }) => `/journeys/${journeyId}/` },
  {
    name: "focus",
    path: FOCUS,
    dialogs: [
      ["stuck menu", openStuckMenu],
      ["distraction pad", openDistractionPad],
    ],
  },
  // Five finished tasks first, added here rather than in the shared seed (where they would change the
  // rows the Today state opens its menus on): the achievement wall shows an unlocked badge, whose
  // colours count too.
  { name: "review", path: "/review/", prepare: finishFiveTasks },
  { name: "companion review", path: ({ sessionId }) => `/review/companion/${sessionId}` },
  { name: "companion", path: "/companion" },
  { name: "settings", path: "/settings/" },
  { name: "local runtime", path: "/settings/local-runtime/" },
];

// The page's own texts, so that a dialog is opened the same way in every locale.
const CATALOGS = Object.fromEntries(
  LOCALES.map((locale) => [locale, JSON.parse(fs.readFileSync(path.join(repoRoot, "web", "messages", `${locale}.json`), "utf8"))]),
);
const text = (page, key) => key.split(".").reduce((node, part) => node[part], CATALOGS[page.a11yLocale]);
const wide = (page) => (page.viewportSize()?.width ?? 0) > 767;

async function openAiHelper(page) {
  const fab = page.locator(wide(page) ? "#aiFabDesktop" : "#aiFabMobile");
  await fab.focus();
  await fab.press("Enter");
  return page.getByRole("dialog", { name: text(page, "AiHelperModal.title") });
}
async function openDropdown(page) {
  // On a phone the bell opens the full list instead.
  if (!wide(page)) return null;
  await page.locator("#notificationBell").click();
  return page.getByRole("dialog", { name: text(page, "Notifications.dropdown.title") });
}
async function openNotificationCentre(page) {
  await page.locator("#notificationBell").click();
  if (wide(page)) await page.getByRole("button", { name: text(page, "Notifications.dropdown.viewAll") }).click();
  return page.getByRole("dialog", { name: text(page, "Notifications.modal.title") });
}
async function openAvatarMenu(page) {
  await page.getByRole("button", { name: text(page, "Topbar.avatarAlt") }).click();
  return page.getByRole("menu");
}
async function openRowMenu(page) {
  await page
    .getByTestId("timeline-row")
    .first()
    .getByRole("button", { name: text(page, "TimelineSection.moreActions") })
    .click();
  return page.getByRole("menu");
}
async function openArranging(page) {
  await page.getByRole("button", { name: text(page, "TodayPage.overdueAlert.rescheduleAll") }).click();
  return page.getByRole("dialog", { name: text(page, "TodayPage.arrange.titleReschedule") });
}
async function openStuckMenu(page) {
  await page.getByRole("button", { name: text(page, "FocusPage.controls.stuck") }).click();
  return page.getByRole("dialog", { name: text(page, "FocusPage.stuckMenu.title") });
}
async function openDistractionPad(page) {
  // On a phone the button shows, and is named by, its short word.
  const name = text(page, wide(page) ? "FocusPage.topBar.distraction" : "FocusPage.topBar.distractionShort");
  await page.getByRole("button", { name, exact: true }).click();
  return page.getByRole("dialog", { name: text(page, "FocusPage.distractionPad.title") });
}

// Colour transitions would let axe measure a colour half-way between the two themes.
const NO_MOTION = "*,*::before,*::after{transition:none!important;animation:none!important;caret-color:transparent!important}";

async function settle(page, ready) {
  if (ready) await expect(page.locator(ready).first()).toBeVisible();
  await expect(page.locator(".animate-spin:visible")).toHaveCount(0);
  await page.addStyleTag({ content: NO_MOTION });
}

// Axe's serious and critical findings, one line each: rule, element, and what axe says of it. With a
// dialog open only the dialog is checked: the page behind it was checked before and is hidden from
// assistive technology meanwhile.
async function violations(page, label, dialog, allow = [], colourOnly = false) {
  // The one rule of its kind that axe still counts experimental: a visible label missing from the name.
  let builder = new AxeBuilder({ page }).options({ resultTypes: ["violations"], rules: { "label-content-name-mismatch": { enabled: true } } });
  builder = colourOnly ? builder.withRules(COLOUR_RULES) : builder.withTags(WCAG_TAGS);
  if (dialog) {
    await dialog.evaluate((element) => element.setAttribute("data-axe-scope", ""));
    builder = builder.include("[data-axe-scope]");
  }
  const results = await builder.analyze();
  const lines = [];
  for (const rule of results.violations) {
    if ((rule.impact !== "serious" && rule.impact !== "critical") || allow.includes(rule.id)) continue;
    for (const node of rule.nodes) {
      lines.push(`${label}: ${rule.id} (${rule.impact}) at ${node.target.join(" > ")}: ${node.failureSummary?.split("\n").slice(1).join(" ").trim()}`);
    }
  }
  return lines;
}

// With LARKSPAN_A11Y_SHOTS set to a folder, every checked state is also saved there as a screenshot.
const SHOTS = process.env.LARKSPAN_A11Y_SHOTS;

// The theme is switched on the loaded page the way the theme switch does it: through the root attribute.
// The first theme gets every rule; the second only the rules that look at colours, since nothing else
// differs between the two.
async function bothThemes(page, label, dialog, allow) {
  const lines = [];
  for (const theme of THEMES) {
    await page.evaluate((value) => document.documentElement.setAttribute("data-theme", value), theme);
    lines.push(...(await violations(page, `${label} ${theme}`, dialog, allow, theme !== THEMES[0])));
    if (SHOTS) await page.screenshot({ path: path.join(SHOTS, `${page.a11yLocale} ${page.a11yState} ${label} ${theme}.png`.replace(/[^\w.-]+/g, "-")) });
  }
  return lines;
}

// A limit that only stops a hung check: the today page and its six dialogs take 28 axe runs, minutes on a
// busy machine.
test.describe.configure({ timeout: 900_000 });

for (const locale of LOCALES) {
  test.describe(`accessibility in ${locale}`, () => {
    let ids;
    let signedIn;

    test.beforeAll(async ({ browser }) => {
      const context = await browser.newContext();
      const page = await context.newPage();
      ids = await seedAccount(page, locale);
      signedIn = await context.storageState();
      await leaveForBlank(page);
      await context.close();
    });

    for (const state of STATES) {
      test(`${state.name}: no serious or critical axe violation`, async ({ browser }) => {
        const found = [];
        for (const viewport of VIEWPORTS) {
          const context = await browser.newContext({
            viewport: { width: viewport.width, height: viewport.height },
            storageState: state.signedOut ? undefined : signedIn,
            locale,
          });
          await context.addCookies([{ name: "larkspan-ui-locale", value: locale, url: "http://127.0.0.1:5065" }]);
          await context.addInitScript((value) => {
            localStorage.setItem("vantel-app-web:pre-auth-locale:v1", value);
            localStorage.setItem("larkspan-theme", "light");
          }, locale);
          const page = await context.newPage();
          page.a11yLocale = locale;
          page.a11yState = state.name;
          try {
            if (state.prepare) {
              await page.goto("/blank.html");
              await state.prepare(page);
            }
            await page.goto(typeof state.path === "function" ? state.path(ids) : state.path);
            await settle(page, state.ready);
            found.push(...(await bothThemes(page, viewport.name, null, state.allow)));
            for (const [name, open] of state.dialogs ?? []) {
              const dialog = await open(page);
              if (!dialog) continue;
              await expect(dialog).toBeVisible();
              await settle(page);
              found.push(...(await bothThemes(page, `${viewport.name} ${name}`, dialog)));
              await page.keyboard.press("Escape");
              await expect(dialog).toBeHidden();
            }
          } finally {
            await leaveForBlank(page);
            await context.close();
          }
        }
        expect(found, found.join("\n")).toEqual([]);
      });
    }
  });
}
