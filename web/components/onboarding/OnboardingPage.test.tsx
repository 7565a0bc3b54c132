// @vitest-environment jsdom
// The onboarding survey against a stored survey that loads after the user chose: what the user chose and
// the service did not confirm stays, the stored survey fills only what the user left untouched.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { OnboardingPage } from "@/components/onboarding/OnboardingPage";
import { ONBOARDING_DRAFT_STORAGE_KEY, emptyAnswers } from "@/components/onboarding/onboarding-model";
import { type Held, held, ok, releaseInOrder, renderPage, setUpPageTests, signedIn, stubService } from "@/test/harness";

const FIRST = "Do you often know what you should do, but still struggle to start?";
const SECOND = "After finishing one thing, do you often feel unsure about what to do next?";
const stored = { id: "s1", answers: { ...emptyAnswers(), q_start_difficulty: 0, q_next_step_unclear: 2 }, notification_enabled: false, completed_demo: false };

const savedDraft = () => JSON.parse(window.localStorage.getItem(ONBOARDING_DRAFT_STORAGE_KEY) ?? "null");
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
      await survey.requested;
      await releaseInOrder(when === "before" ? [survey] : [survey, post]);
      expect(await screen.findByText(SECOND)).toBeTruthy();
      await waitFor(() => expect(savedDraft().surveyAnswers).toMatchObject({ q_start_difficulty: kept, q_next_step_unclear: 2 }));
      expect(chosen("Often")).toBe("true");
    },
    30_000,
  );
});
