// A new user's road: the entry page, the onboarding welcome, sign-up by e-mail, the survey (kept across a
// reload), the demonstration with the service's breakdown and Today; plus the demonstration's built-in
// suggestion when the breakdown fails and a provider error on the account step.
import { AxeBuilder } from "@axe-core/playwright";
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";
import { registerFresh, seed } from "../support/signed-in.mjs";

const API = "http://127.0.0.1:5066/api/v1";
const PASSWORD = "warm-start-1";
const DRAFT_KEY = "vantel-app-web:onboarding:draft:v1";

let counter = 0;
const freshEmail = (tag) => `${tag}-${Date.now()}-${counter++}@example.test`;

// Each journey crosses several pages and service calls.
test.describe.configure({ timeout: 90_000 });

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

// Asked with the browser's cookies but outside the page, which may be moving on.
async function serviceGet(page, apiPath) {
  const res = await page.request.get(API + apiPath);
  return { status: res.status(), data: await res.json().catch(() => null) };
}

async function draftOf(page) {
  const state = await page.context().storageState();
  const origin = state.origins.find((o) => o.origin === "http://127.0.0.1:5065");
  // The visitor's draft, or an account's own (kept under the plain key followed by the account).
  return origin?.localStorage.find((item) => item.name === DRAFT_KEY || item.name.startsWith(`${DRAFT_KEY}:user:`))?.value ?? null;
}

async function signUpFromWelcome(page, email) {
  await page.goto("/");
  await expect(page).toHaveURL(/\/onboarding\/?$/);
  await expect(page.getByRole("heading", { name: /Stuck before you start\?/ })).toBeVisible();
  await page.getByRole("button", { name: "Start the journey" }).click();
  await expect(page.getByRole("heading", { name: "Save your progress" })).toBeVisible();
  await page.getByRole("button", { name: "Continue with e-mail" }).click();
  await expect(page).toHaveURL(/\/login\/?\?next=%2Fonboarding%3Fstep%3D2$/);
  await page.getByRole("link", { name: "Create one" }).click();
  await page.getByLabel("Display name").fill("Wren");
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password (at least 8 characters)").fill(PASSWORD);
  await page.getByLabel("Confirm password").fill(PASSWORD);
  await page.getByRole("button", { name: "Sign up", exact: true }).click();
  await page.getByRole("button", { name: "Continue into the app" }).click();
  await expect(page).toHaveURL(/\/onboarding\/?\?step=2$/);
}

const option = (page, name) => page.getByRole("button", { name, exact: true });

// Answers the questions from number `first` on, each once it is shown.
async function answerFrom(page, first, answers) {
  for (const [i, answer] of answers.entries()) {
    await expect(page.getByText(`About you ${first + i}/5`)).toBeVisible();
    await option(page, answer).click();
  }
}

test("a new user signs up from the welcome, answers the survey across a reload and finishes on Today", async ({ page }) => {
  await signUpFromWelcome(page, freshEmail("onb"));
  await expect(page.getByText("About you 1/5")).toBeVisible();
  await option(page, "Often").click();
  await expect(page.getByText("About you 2/5")).toBeVisible();
  await option(page, "Sometimes").click();
  await expect(page.getByText("About you 3/5")).toBeVisible();
  expect(JSON.parse(await draftOf(page))).toMatchObject({ currentStep: 4, surveyAnswers: { q_start_difficulty: 2 } });

  // The address names the first question; the answers come back from the draft and the service.
  await page.reload();
  await expect(page.getByText("About you 1/5")).toBeVisible();
  await expect(option(page, "Often")).toHaveAttribute("aria-pressed", "true");
  await option(page, "Often").click();
  await expect(option(page, "Sometimes")).toHaveAttribute("aria-pressed", "true");
  await option(page, "Sometimes").click();
  await answerFrom(page, 3, ["Always", "Never", "Often"]);

  await expect(page.getByRole("heading", { name: "What do you want to get done?" })).toBeVisible();
  const submit = page.getByRole("button", { name: "Find my first step" });
  await expect(submit).toBeDisabled();
  await page.getByPlaceholder("For example: write the weekly report").fill("  Write the weekly report ");
  await submit.click();
  await page.getByRole("button", { name: "Not now" }).click();
  await expect(page.getByTestId("demo-first-step")).toHaveText('Open what you need for "Write the weekly report" and put it in front of you');
  await expect(page.getByTestId("demo-next-steps").getByRole("listitem")).toHaveCount(3);
  await page.getByRole("button", { name: "Start this step" }).click();
  await expect(page.getByText("02:00")).toBeVisible();
  await page.getByRole("button", { name: "I'm stuck" }).click();
  await page.getByRole("button", { name: "Try again" }).click();
  await page.getByRole("button", { name: "Done!" }).click();
  await expect(page.getByRole("heading", { name: "You started!" })).toBeVisible();
  await expect(page.getByTestId("milestone-badge")).toHaveAccessibleName("1 First step taken");
  await page.getByRole("button", { name: "Go to Today" }).click();
  await expect(page).toHaveURL(/\/today\/?$/);

  const status = await serviceGet(page, "/onboarding/status");
  expect(status.data.onboarding_completed).toBe(true);
  const survey = await serviceGet(page, "/onboarding/survey");
  expect(survey.data).toMatchObject({
    answers: { q_start_difficulty: 2, q_next_step_unclear: 1, q_time_blindness: 3, q_easy_distraction: 0, q_forgetfulness: 2 },
    notification_enabled: false,
    completed_demo: true,
  });
  expect(await draftOf(page)).toBeNull();

  // A finished user who opens onboarding again is sent on to Today.
  await page.goto("/onboarding?step=3");
  await expect(page).toHaveURL(/\/today\/?$/);
});

test("answers saved from another device show without a local draft, and a new answer keeps them", async ({ page }) => {
  await registerFresh(page, "onb-device");
  const saved = { q_start_difficulty: 2, q_next_step_unclear: 1, q_time_blindness: 3, q_easy_distraction: 0, q_forgetfulness: null };
  await seed(page, "POST", "/onboarding/survey", { answers: saved, notification_enabled: false, completed_demo: false });
  expect(await draftOf(page)).toBeNull();
  // The saved survey answers a little late, as over a real network.
  await page.route(`${API}/onboarding/survey`, async (route) => {
    if (route.request().method() !== "GET") return route.continue();
    const reply = await route.fetch();
    const body = await reply.body();
    await new Promise((resolve) => setTimeout(resolve, 30));
    await route.fulfill({ status: reply.status(), headers: reply.headers(), body });
  });
  await page.goto("/onboarding?step=2");
  await expect(page.getByText("About you 1/5")).toBeVisible();
  await expect(option(page, "Often")).toHaveAttribute("aria-pressed", "true");
  await option(page, "Always").click();
  await expect(page.getByText("About you 2/5")).toBeVisible();
  await expect(option(page, "Sometimes")).toHaveAttribute("aria-pressed", "true");
  await expect.poll(async () => (await serviceGet(page, "/onboarding/survey")).data.answers).toEqual({ ...saved, q_start_difficulty: 3 });
});

// Each answer posts the whole survey. The first answer's post is held until three answers are given:
// the later posts wait for it, so the service ends up with all three, not with the first one's survey.
test("quick answers while the first post is slow leave the newest survey stored", async ({ page }) => {
  await registerFresh(page, "onb-order");
  const posts = [];
  let answered;
  const allAnswered = new Promise((resolve) => (answered = resolve));
  await page.route(`${API}/onboarding/survey`, async (route) => {
    if (route.request().method() !== "POST") return route.continue();
    posts.push(route.request().postDataJSON().answers);
    if (posts.length === 1) await allAnswered;
    await route.continue();
  });
  await page.goto("/onboarding?step=2");
  await answerFrom(page, 1, ["Often", "Sometimes", "Always"]);
  await expect(page.getByText("About you 4/5")).toBeVisible();
  expect(posts).toHaveLength(1);
  answered();
  const newest = { q_start_difficulty: 2, q_next_step_unclear: 1, q_time_blindness: 3, q_easy_distraction: null, q_forgetfulness: null };
  await expect.poll(async () => (await serviceGet(page, "/onboarding/survey")).data?.answers).toEqual(newest);
  await expect.poll(() => posts.length).toBe(2);
  expect(posts[1]).toEqual(newest);
});

test("a failed breakdown shows the built-in suggestion for the scene the text names", async ({ page }) => {
  await signUpFromWelcome(page, freshEmail("onb-fail"));
  await page.route("**/api/v1/onboarding/task-decompose", (route) => route.fulfill({ status: 500, body: "{}" }));
  await page.goto("/onboarding?step=7");
  await page.getByPlaceholder("For example: write the weekly report").fill("Tidy my Room");
  await page.getByRole("button", { name: "Find my first step" }).click();
  await page.getByRole("button", { name: "Not now" }).click();
  await expect(page.getByRole("alert").filter({ hasText: "couldn't break this down" })).toBeVisible();
  await expect(page.getByTestId("demo-first-step")).toHaveText("Pick up five things from the floor");
  await expect(page.getByTestId("demo-next-steps")).toContainText("Take out the rubbish");
});

// The demonstration's end in both languages, checked by axe once the badge reads "1".
for (const [locale, texts] of [
  [
    "en-US",
    {
      field: "For example: write the weekly report",
      submit: "Find my first step",
      skip: "Not now",
      start: "Start this step",
      done: "Done!",
      title: "You started!",
      badge: "1 First step taken",
    },
  ],
  [
    "zh-CN",
    { field: "例如：写本周的周报", submit: "找到第一步", skip: "暂不", start: "开始这一步", done: "完成了！", title: "你开始了！", badge: "1 迈出第一步" },
  ],
]) {
  test(`the milestone badge is named by the number it shows (${locale})`, async ({ page }) => {
    await registerFresh(page, `onb-badge-${locale}`, { locale });
    await page.goto("/onboarding?step=7");
    await page.getByPlaceholder(texts.field).fill("Write the weekly report");
    await page.getByRole("button", { name: texts.submit }).click();
    await page.getByRole("button", { name: texts.skip }).click();
    await page.getByRole("button", { name: texts.start }).click();
    await page.getByRole("button", { name: texts.done }).click();
    await expect(page.getByRole("heading", { name: texts.title })).toBeVisible();
    const badge = page.getByTestId("milestone-badge");
    await expect(badge).toHaveAccessibleName(texts.badge);
    await expect(badge).toBeVisible();
    // axe still counts the name-and-label rule experimental: it is asked for by name.
    const check = async () => {
      const { violations } = await new AxeBuilder({ page })
        .options({ rules: { "label-content-name-mismatch": { enabled: true } } })
        .withTags(["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"])
        .include("[data-testid=milestone-badge]")
        .analyze();
      return violations.map((v) => `${v.id}: ${v.impact}`);
    };
    expect(await check()).toEqual([]);
    // The check is live: the badge named without its number is reported.
    await badge.evaluate((el, title) => el.setAttribute("aria-label", title), texts.badge.slice(2));
    expect(await check()).toEqual(["label-content-name-mismatch: serious"]);
  });
}

test("a signed-out visitor sees the account step for any later step, and a provider error as a notice", async ({ page }) => {
  await page.goto("/onboarding?step=5");
  await expect(page.getByRole("heading", { name: "Save your progress" })).toBeVisible();
  await page.goto("/onboarding?step=1&thirdPartyAuthProvider=apple&thirdPartyAuthError=cancelled");
  await expect(page.getByText("Apple sign-in was cancelled.", { exact: true })).toBeVisible();
  await expect(page).toHaveURL(/\/onboarding\/?\?step=1$/);
});
