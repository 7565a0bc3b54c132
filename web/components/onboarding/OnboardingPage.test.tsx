// @vitest-environment jsdom
// The onboarding survey against a stored survey that loads after the user chose: what the user chose and
// the service did not confirm stays, the stored survey fills only what the user left untouched.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { OnboardingPage } from "@/components/onboarding/OnboardingPage";
import { ONBOARDING_DRAFT_STORAGE_KEY, draftKey, emptyAnswers } from "@/components/onboarding/onboarding-model";
import { type Held, held, ok, releaseInOrder, renderPage, serviceFetch, setUpPageTests, settle, signedIn, stubService } from "@/test/harness";

const FIRST = "Do you often know what you should do, but still struggle to start?";
const SECOND = "After finishing one thing, do you often feel unsure about what to do next?";
const stored = { id: "s1", answers: { ...emptyAnswers(), q_start_difficulty: 0, q_next_step_unclear: 2 }, notification_enabled: false, completed_demo: false };

// The signed-in test user's own draft.
const savedDraft = () => JSON.parse(window.localStorage.getItem(draftKey("u1")) ?? "null");
const chosen = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name}`) }).getAttribute("aria-pressed");

function serve(survey: Held | ReturnType<typeof ok>, post: Held | ReturnType<typeof ok> = ok({ id: "s1" })) {
  (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__ = () => undefined;
  vi.stubGlobal("matchMedia", () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
  return stubService({
    ...signedIn({ onboarding_completed: false }),
    "GET /onboarding/status": ok({ onboarding_completed: false }),
    // Every read of the page (strict mode's rehearsal aborts its own) waits for this one reply.
    "GET /onboarding/survey": survey,
    "POST /onboarding/survey": post,
  });
}

describe("onboarding answers and the stored survey", () => {
  setUpPageTests();
  afterEach(() => window.localStorage.clear());

  it.each([
    ["an answer the service did not confirm stays", ["q_start_difficulty"], { q_start_difficulty: 3 }, "Always"],
    ["a confirmed answer takes the stored one", [], { q_start_difficulty: 3 }, "Never"],
    ["a draft kept before unsaved answers were noted keeps its answers", undefined, { q_start_difficulty: 3 }, "Always"],
  ] as const)(
    "%s",
    async (_, unsaved, draftAnswers, shown) => {
      window.localStorage.setItem(
        ONBOARDING_DRAFT_STORAGE_KEY,
        JSON.stringify({ currentStep: 2, surveyAnswers: { ...emptyAnswers(), ...draftAnswers }, notificationEnabled: false, completedDemo: false, unsaved }),
      );
      const survey = held(ok(stored));
      serve(survey);
      renderPage(<OnboardingPage />, { url: "/onboarding" });
      await survey.requested;
      await releaseInOrder([survey]);
      expect(await screen.findByText(FIRST)).toBeTruthy();
      expect(chosen(shown)).toBe("true");
      // The untouched answer is filled from the stored survey.
      await waitFor(() => expect(savedDraft().surveyAnswers.q_next_step_unclear).toBe(2));
    },
    30_000,
  );

  // The user answers on a first visit; the page is opened again and the older stored survey loads.
  it.each([
    ["fails before", "before", { status: 500, body: { detail: "down" } }, 2],
    ["is still under way when", "after", { status: 500, body: { detail: "down" } }, 2],
    ["succeeds before", "before", ok({ id: "s1" }), 0],
  ] as const)(
    "an answer whose post %s the page is opened again",
    async (_, when, answer, kept) => {
      const post = held(answer);
      serve(ok({}), post);
      const first = renderPage(<OnboardingPage />, { url: "/onboarding?step=2" });
      fireEvent.click(await screen.findByRole("button", { name: /^Often/ }));
      await post.requested;
      if (when === "before") await releaseInOrder([post]);
      expect(await screen.findByText(SECOND)).toBeTruthy();
      first.unmount();

      const survey = held(ok(stored));
      serve(survey);
      renderPage(<OnboardingPage />, { url: "/onboarding" });
      if (when === "after") {
        // The stored survey is read only once the post under way has answered: read before, it could
        // be older than the post.
        await settle();
        expect(survey.isRequested()).toBe(false);
        await releaseInOrder([post]);
      }
      await survey.requested;
      await releaseInOrder([survey]);
      expect(await screen.findByText(SECOND)).toBeTruthy();
      await waitFor(() => expect(savedDraft().surveyAnswers).toMatchObject({ q_start_difficulty: kept, q_next_step_unclear: 2 }));
      expect(chosen("Often")).toBe("true");
    },
    30_000,
  );
});

// A double-click on an answer answers one question: its second click lands on the next question's option
// in the same place and is no answer; the focus goes to the next question.
describe("an answer pressed twice", () => {
  setUpPageTests();
  afterEach(() => window.localStorage.clear());

  it("a double-click answers the question it was meant for, once", async () => {
    const service = serve(ok({}));
    renderPage(<OnboardingPage />, { url: "/onboarding?step=2" });
    expect(await screen.findByText(FIRST)).toBeTruthy();
    const option = screen.getByRole("button", { name: /^Often/ });
    act(() => option.focus());
    fireEvent.click(option, { detail: 1 });
    expect(await screen.findByText(SECOND)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /^Often/ }), { detail: 2 });
    await settle();
    const posts = service.requests.filter((r) => r.method === "POST" && r.path === "/onboarding/survey");
    expect(posts.map((r) => (r.body as { answers: Record<string, unknown> }).answers)).toEqual([{ ...emptyAnswers(), q_start_difficulty: 2 }]);
    expect(chosen("Often")).toBe("false");
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: SECOND }));
  }, 30_000);
});

// One draft per account: another account's draft is never shown, and a visitor's draft (the detour through
// sign-in) becomes the draft of the account that signs in, unless that account has its own.
describe("onboarding drafts by account", () => {
  setUpPageTests();
  afterEach(() => window.localStorage.clear());

  const draft = (answers: Record<string, number>, step = 2) =>
    JSON.stringify({
      currentStep: step,
      surveyAnswers: { ...emptyAnswers(), ...answers },
      notificationEnabled: false,
      completedDemo: false,
      unsaved: Object.keys(answers),
    });

  it.each([
    ["only another account's draft: nothing of it is shown", { [draftKey("u2")]: draft({ q_start_difficulty: 3 }) }, null, true],
    ["a visitor's draft: taken over", { [ONBOARDING_DRAFT_STORAGE_KEY]: draft({ q_start_difficulty: 3 }) }, "Always", false],
    [
      "an own draft and a visitor's: the own one, the visitor's left alone",
      { [draftKey("u1")]: draft({ q_start_difficulty: 1 }), [ONBOARDING_DRAFT_STORAGE_KEY]: draft({ q_start_difficulty: 3 }) },
      "Sometimes",
      true,
    ],
  ] as const)(
    "%s",
    async (_, kept, shown, visitorKept) => {
      for (const [key, value] of Object.entries(kept)) window.localStorage.setItem(key, value);
      serve(ok({}));
      renderPage(<OnboardingPage />, { url: "/onboarding?step=2" });
      expect(await screen.findByText(FIRST)).toBeTruthy();
      for (const name of ["Never", "Sometimes", "Often", "Always"]) expect(chosen(name)).toBe(name === shown ? "true" : "false");
      await waitFor(() => expect(savedDraft()).not.toBeNull());
      expect(window.localStorage.getItem(ONBOARDING_DRAFT_STORAGE_KEY) !== null).toBe(visitorKept && ONBOARDING_DRAFT_STORAGE_KEY in kept);
      // Another account's draft stays as it was.
      if (draftKey("u2") in kept) expect(window.localStorage.getItem(draftKey("u2"))).toBe(kept[draftKey("u2") as keyof typeof kept]);
    },
    30_000,
  );
});

// Every post carries the whole survey, and the service keeps the one it carries out last. Answers given in
// quick succession must not leave an older survey stored, whatever order the replies come in.
describe("survey posts one at a time", () => {
  setUpPageTests();
  afterEach(() => window.localStorage.clear());

  const permutations = <T,>(items: T[]): T[][] =>
    items.length <= 1 ? [items] : items.flatMap((item, i) => permutations([...items.slice(0, i), ...items.slice(i + 1)]).map((rest) => [item, ...rest]));
  const failed = { status: 500, body: { detail: "down" } };
  const three = { q_start_difficulty: 2, q_next_step_unclear: 1, q_time_blindness: 3 };

  // The posts answer from `answers` in the order they are sent; the service stores a post's body when its
  // reply is released (a failed one stores nothing).
  function serveSurveyPosts(answers: Array<ReturnType<typeof ok>>) {
    const posts = answers.map((answer) => held(answer));
    const service = serviceFetch({
      ...signedIn({ onboarding_completed: false }),
      "GET /onboarding/status": ok({ onboarding_completed: false }),
      "GET /onboarding/survey": ok({}),
      // a copy: the fake takes its entries off the list it is given
      "POST /onboarding/survey": [...posts],
      "POST /onboarding/task-decompose": failed,
      "POST /onboarding/complete": ok({}),
    });
    let stored: Record<string, unknown> | null = null;
    (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__ = () => undefined;
    vi.stubGlobal("matchMedia", () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
    vi.stubGlobal("fetch", async (input: string | URL, init: RequestInit = {}) => {
      const reply = await service.fetcher(input, init);
      if (init.method === "POST" && String(input).endsWith("/onboarding/survey") && reply.ok) stored = JSON.parse(String(init.body));
      return reply;
    });
    const sent = () => service.requests.filter((request) => request.method === "POST" && request.path === "/onboarding/survey").map((request) => request.body);
    return { posts, sent, stored: () => stored };
  }

  async function answerThree() {
    renderPage(<OnboardingPage />, { url: "/onboarding?step=2" });
    for (const [step, name] of [
      [1, "Often"],
      [2, "Sometimes"],
      [3, "Always"],
    ] as const) {
      expect(await screen.findByText(`About you ${step}/5`)).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${name}`) }));
    }
    expect(await screen.findByText("About you 4/5")).toBeTruthy();
  }

  it.each([
    ...permutations([0, 1, 2]).map(
      (order) => [`both succeed, released ${order.join(" ")}`, [ok({ id: "s1" }), ok({ id: "s1" }), ok({ id: "s1" })], order, three, []] as const,
    ),
    ...[
      [0, 1, 2],
      [2, 1, 0],
    ].flatMap((order) => [
      [`the first fails, released ${order.join(" ")}`, [failed, ok({ id: "s1" }), ok({ id: "s1" })], order, three, []] as const,
      [
        `the last fails, released ${order.join(" ")}`,
        [ok({ id: "s1" }), failed, ok({ id: "s1" })],
        order,
        { q_start_difficulty: 2 },
        ["q_next_step_unclear", "q_time_blindness"],
      ] as const,
    ]),
  ])(
    "three quick answers, %s: the newest survey is stored",
    async (_, answers, order, stored, unsaved) => {
      const service = serveSurveyPosts([...answers]);
      await answerThree();
      await service.posts[0].requested;
      await releaseInOrder(order.map((i) => service.posts[i]));
      await settle();
      // The first answer's post went at once; the second's was replaced while it waited; the last carries
      // all three.
      expect(service.sent().map((body) => (body as { answers: unknown }).answers)).toEqual([
        { ...emptyAnswers(), q_start_difficulty: 2 },
        { ...emptyAnswers(), ...three },
      ]);
      expect((service.stored() as { answers: unknown } | null)?.answers).toEqual({ ...emptyAnswers(), ...stored });
      // What the service did not confirm stays noted as the user's own.
      await waitFor(() => expect(savedDraft().unsaved.sort()).toEqual([...unsaved].sort()));
    },
    30_000,
  );

  // The last question's post is still under way when the demonstration ends: the finish waits for it,
  // then sends the survey as it is now, and only then completes.
  it("finishing waits for the post under way and then sends its own", async () => {
    const service = serveSurveyPosts([ok({ id: "s1" }), ok({ id: "s2" })]);
    window.localStorage.setItem(
      ONBOARDING_DRAFT_STORAGE_KEY,
      JSON.stringify({ currentStep: 6, surveyAnswers: { ...emptyAnswers(), ...three }, notificationEnabled: false, completedDemo: false, unsaved: [] }),
    );
    // jsdom plays no media and draws no paths: the celebration's sounds play as in a browser that allows
    // them, and its streaks are left out as they are for a user who asks for less motion.
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("reduced-motion"), addEventListener() {}, removeEventListener() {} }));
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockReturnValue(undefined);
    const page = renderPage(<OnboardingPage />, { url: "/onboarding" });
    expect(await screen.findByText("About you 5/5")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /^Often/ }));
    await service.posts[0].requested;
    fireEvent.change(await screen.findByRole("textbox", { name: "What do you want to get done?" }), { target: { value: "Write the report" } });
    fireEvent.click(screen.getByRole("button", { name: "Find my first step" }));
    fireEvent.click(await screen.findByRole("button", { name: "Not now" }));
    fireEvent.click(await screen.findByRole("button", { name: "Start this step" }));
    fireEvent.click(await screen.findByRole("button", { name: "Done!" }));
    fireEvent.click(await screen.findByRole("button", { name: "Go to Today" }));
    await settle();
    expect(service.sent()).toHaveLength(1);
    await releaseInOrder([service.posts[0]]);
    await service.posts[1].requested;
    expect(service.sent()[1]).toEqual({ answers: { ...emptyAnswers(), ...three, q_forgetfulness: 2 }, notification_enabled: false, completed_demo: true });
    expect(page.calls).toEqual([]);
    await releaseInOrder([service.posts[1]]);
    await waitFor(() => expect(page.calls).toEqual([["push", "/today"]]));
    expect(service.stored()).toMatchObject({ completed_demo: true });
  }, 30_000);
});
