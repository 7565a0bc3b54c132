"use client";

import { useTranslations } from "next-intl";
import Link from "next/link";
import { useRouter } from "next/navigation";
import { useCallback, useEffect, useRef, useState } from "react";
import { AuthShell } from "@/components/auth/AuthShell";
import { useQuery } from "@/components/auth/QueryProbe";
import { ProviderSignIn, useProviderFailureText } from "@/components/auth/ProviderButtons";
import { DemoStep } from "@/components/onboarding/DemoStep";
import {
  ACCOUNT_FAILURE_PATH,
  ACCOUNT_STEP,
  FIRST_QUESTION_STEP,
  LAST_STEP,
  NOTIFICATION_CHOICE,
  SURVEY_OPTIONS,
  SURVEY_QUESTIONS,
  type SurveyAnswer,
  type SurveyAnswers,
  type SurveyKey,
  accountReturnPath,
  displayedStep,
  emptyAnswers,
  mergeAnswers,
  parseStepParam,
  readDraft,
  removeDraft,
  writeDraft,
} from "@/components/onboarding/onboarding-model";
import { BrandLogo } from "@/components/ui/BrandLogo";
import { GlassCard } from "@/components/ui/GlassCard";
import { PrimaryButton, SecondaryButton } from "@/components/ui/PrimaryButton";
import { ProgressBar } from "@/components/ui/ProgressBar";
import { SurveyOption } from "@/components/ui/SurveyOption";
import { toast } from "@/components/ui/toast-store";
import { onboardingApi } from "@/lib/api/endpoints";
import { useAuth } from "@/lib/auth/AuthProvider";
import { useRequests } from "@/lib/requests/hooks";

const OPTION_COLOURS = ["bg-emerald-400", "bg-sky-400", "bg-amber-400", "bg-rose-400"];

type SurveyBody = { answers: SurveyAnswers; notification_enabled: boolean; completed_demo: boolean };

type SurveyReply = { id?: unknown; answers?: unknown; notification_enabled?: unknown; completed_demo?: unknown };

type Status = { completed: true } | { completed: false; survey: SurveyReply | null };

const idOf = (reply: unknown): string | null => {
  const id = (reply as { id?: unknown } | null)?.id;
  return typeof id === "string" && id ? id : null;
};

// One account's onboarding on the service: the survey's posts and the loads of the status and the survey.
const onboardingKey = (userId: string) => `onboarding:${userId}`;

// A failed status or survey read is passed over; one called off is not.
async function orNull<T>(signal: AbortSignal, read: () => Promise<T>): Promise<T | null> {
  try {
    return await read();
  } catch (error) {
    if (signal.aborted) throw error;
    return null;
  }
}

export function OnboardingPage() {
  const t = useTranslations("Onboarding");
  const providerFailure = useProviderFailureText();
  const router = useRouter();
  const { user, loading } = useAuth();
  const requests = useRequests();

  // Whose draft the page shows: each account has its own, a visitor not signed in the plain one. It is
  // read once the session check has ended (the exported page shows an empty placeholder until then, so
  // nothing of it differs from the server's markup) and again whenever another account signs in.
  const owner = loading ? undefined : (user?.id ?? null);
  const [draftOwner, setDraftOwner] = useState<string | null | undefined>(undefined);
  const [adopted, setAdopted] = useState(false);
  const [storedIndex, setIndex] = useState(0);
  const [answers, setAnswers] = useState<SurveyAnswers>(emptyAnswers);
  const [notificationEnabled, setNotificationEnabled] = useState(false);
  const [completedDemo, setCompletedDemo] = useState(false);
  // The choices the service has not confirmed yet: kept in the draft, and never replaced by a stored
  // survey that loads later (it may be older than what the user chose).
  const [unsaved, setUnsaved] = useState<ReadonlySet<string>>(() => new Set());
  // The step the address named before the first draft was read: it wins over the draft's.
  const [addressStep, setAddressStep] = useState<number | null>(null);
  if (owner !== undefined && owner !== draftOwner) {
    const { draft, adopted: fromVisitor } = readDraft(owner);
    setIndex(draftOwner === undefined && addressStep !== null ? addressStep : (draft?.currentStep ?? 0));
    setDraftOwner(owner);
    setAdopted(fromVisitor);
    setAnswers(draft?.surveyAnswers ?? emptyAnswers());
    setNotificationEnabled(draft?.notificationEnabled ?? false);
    setCompletedDemo(draft?.completedDemo ?? false);
    setUnsaved(new Set(draft?.unsaved ?? []));
  }
  const draftShown = owner !== undefined && owner === draftOwner;
  // A signed-in user never sees the account step.
  const index = user && storedIndex === ACCOUNT_STEP ? FIRST_QUESTION_STEP : storedIndex;
  const [statusCheckedFor, setStatusCheckedFor] = useState<string | null>(null);
  const [redirecting, setRedirecting] = useState(false);
  // The survey id last returned, by account.
  const surveyIds = useRef(new Map<string, string>());
  // The latest values, for the posts that run after a click.
  const latest = useRef({ answers, notificationEnabled, completedDemo, unsaved });
  useEffect(() => {
    latest.current = { answers, notificationEnabled, completedDemo, unsaved };
  });

  const [, queryProbe] = useQuery((query) => {
    const step = parseStepParam(query.get("step"));
    // The step named by the address wins over the draft's.
    if (step !== null) {
      setIndex(step);
      setAddressStep(step);
    }
    const failure = providerFailure.read(query);
    if (failure === null) return;
    toast({ variant: "destructive", title: providerFailure.title(), description: failure });
    router.replace(ACCOUNT_FAILURE_PATH);
  });

  useEffect(() => {
    if (redirecting || !draftShown || draftOwner === undefined) return;
    writeDraft(draftOwner, { currentStep: index, surveyAnswers: answers, notificationEnabled, completedDemo, unsaved: Array.from(unsaved) });
    // The visitor's draft now lives on as this account's.
    if (adopted && draftOwner !== null) removeDraft(null);
  }, [redirecting, draftShown, draftOwner, adopted, index, answers, notificationEnabled, completedDemo, unsaved]);

  const forget = useCallback(
    (userId: string) => {
      removeDraft(userId);
      if (adopted) removeDraft(null);
    },
    [adopted],
  );

  useEffect(() => {
    if (loading || !user || statusCheckedFor === user.id) return;
    const userId = user.id;
    const key = onboardingKey(userId);
    // Started once the mount has committed, so a mount that strict mode takes back sends nothing.
    let live = true;
    void Promise.resolve().then(async () => {
      if (!live) return;
      // One deadline for the status and the saved survey together; a post of the survey outdates both.
      const outcome = await requests.load(key, async (signal): Promise<Status> => {
        const status = await orNull(signal, () => onboardingApi.getStatus({ signal }));
        if (status?.onboarding_completed === true) return { completed: true };
        return { completed: false, survey: (await orNull(signal, () => onboardingApi.getSurvey({ signal }))) as SurveyReply | null };
      });
      if (outcome.status === "cancelled") return;
      if (outcome.status === "ok" && outcome.value.completed) {
        setRedirecting(true);
        forget(userId);
        router.replace("/today");
        return;
      }
      const survey = outcome.status === "ok" && !outcome.value.completed ? outcome.value.survey : null;
      if (typeof survey === "object" && survey !== null && typeof survey.answers === "object" && survey.answers !== null) {
        const keep = latest.current.unsaved;
        setAnswers((local) => mergeAnswers(local, survey.answers, keep));
        if (!keep.has(NOTIFICATION_CHOICE)) setNotificationEnabled(survey.notification_enabled === true);
        setCompletedDemo((local) => local || survey.completed_demo === true);
        const id = idOf(survey);
        if (id) surveyIds.current.set(userId, id);
      }
      setStatusCheckedFor(userId);
    });
    return () => {
      live = false;
      requests.cancel(key);
    };
  }, [loading, user, statusCheckedFor, router, requests, forget]);

  // Each post carries the whole survey, so two under way at once could be stored in reverse and an older
  // survey kept: they go one at a time, and one that a newer post replaced while it waited is not sent.
  // A post confirms the choices it carried that the user has not changed since. False: not sent.
  const postSurvey = useCallback(
    async (userId: string, body: SurveyBody): Promise<boolean> => {
      const outcome = await requests.write(onboardingKey(userId), (signal) => onboardingApi.submitSurvey(body, { signal }), { replaceable: true });
      if (outcome.status === "cancelled") return false;
      if (outcome.status === "error") throw outcome.error;
      const id = idOf(outcome.value);
      if (id) surveyIds.current.set(userId, id);
      const now = latest.current;
      const confirmed = (key: string) =>
        key === NOTIFICATION_CHOICE ? body.notification_enabled === now.notificationEnabled : body.answers[key as SurveyKey] === now.answers[key as SurveyKey];
      setUnsaved((current) => new Set(Array.from(current).filter((key) => !confirmed(key))));
      return true;
    },
    [requests],
  );

  const chosen = (key: string) => setUnsaved((current) => (current.has(key) ? current : new Set(current).add(key)));

  const answer = (questionIndex: number, value: SurveyAnswer) => {
    const key = SURVEY_QUESTIONS[questionIndex].key;
    const next = { ...latest.current.answers, [key]: value };
    setAnswers(next);
    chosen(key);
    if (user) {
      void postSurvey(user.id, {
        answers: next,
        notification_enabled: latest.current.notificationEnabled,
        completed_demo: latest.current.completedDemo,
      }).catch(() => undefined);
    }
    setIndex(questionIndex + 1 < SURVEY_QUESTIONS.length ? FIRST_QUESTION_STEP + questionIndex + 1 : LAST_STEP);
  };

  const finish = async (notification: boolean) => {
    setCompletedDemo(true);
    const userId = user?.id ?? null;
    const account = userId ?? "";
    // Waits for a post under way, then sends the survey as it is now.
    try {
      await postSurvey(account, { answers: latest.current.answers, notification_enabled: notification, completed_demo: true });
    } catch {
      // the last known survey id is sent instead
    }
    try {
      const surveyId = surveyIds.current.get(account);
      await onboardingApi.complete(surveyId ? { survey_id: surveyId } : {});
      setRedirecting(true);
      if (userId !== null) forget(userId);
      else removeDraft(null);
    } catch {
      // Today is shown anyway; the entry page asks again next time
    }
    router.push("/today");
  };

  const waiting = loading || redirecting || !draftShown || (user !== null && statusCheckedFor !== user.id);
  const shown = displayedStep(index, user !== null);

  // The probe keeps its place in the tree so that it reads each address once.
  return (
    <>
      {queryProbe}
      {waiting ? <main aria-busy className="auth-backdrop min-h-screen" /> : null}
      {waiting ? null : (
        <AuthShell>
          <div className="mb-5">
            <ProgressBar total={LAST_STEP} current={shown} label={t("progress", { current: shown, total: LAST_STEP })} />
          </div>
          {shown === 0 ? <WelcomeStep onStart={() => setIndex(user ? FIRST_QUESTION_STEP : ACCOUNT_STEP)} /> : null}
          {shown === ACCOUNT_STEP ? <AccountStep index={index} /> : null}
          {shown >= FIRST_QUESTION_STEP && shown < LAST_STEP ? (
            <SurveyStep questionIndex={shown - FIRST_QUESTION_STEP} answers={answers} onAnswer={answer} />
          ) : null}
          {shown === LAST_STEP ? (
            <DemoStep
              signedIn={user !== null}
              onNotificationChoice={(enabled) => {
                setNotificationEnabled(enabled);
                chosen(NOTIFICATION_CHOICE);
              }}
              onFinish={finish}
            />
          ) : null}
        </AuthShell>
      )}
    </>
  );
}

function TermsLine({ back }: { back?: string }) {
  const t = useTranslations("Onboarding");
  const suffix = back ? `?back=${encodeURIComponent(back)}` : "";
  return (
    <p className="mt-6 text-center text-xs leading-relaxed text-muted">
      {t("account.termsPrefix")}{" "}
      <Link href={`/terms${suffix}`} className="font-medium text-brand-deep hover:underline">
        {t("account.terms")}
      </Link>{" "}
      {t("account.termsJoiner")}{" "}
      <Link href={`/privacy${suffix}`} className="font-medium text-brand-deep hover:underline">
        {t("account.privacy")}
      </Link>
    </p>
  );
}

function WelcomeStep({ onStart }: { onStart: () => void }) {
  const t = useTranslations("Onboarding");
  return (
    <GlassCard className="text-center">
      <div className="flex justify-center">
        <BrandLogo size="lg" />
      </div>
      <h1 className="mt-6 text-3xl font-semibold leading-tight tracking-tight text-ink">
        <span className="block">{t("welcome.titleLine1")}</span>
        <span className="block text-brand-deep">{t("welcome.titleLine2")}</span>
      </h1>
      <p className="mt-4 text-[15px] leading-relaxed text-ink/85">{t("welcome.description")}</p>
      <p className="mt-3 inline-block rounded-full bg-brand/12 px-3 py-1 text-sm font-medium text-brand-deep">{t("welcome.highlight")}</p>
      <PrimaryButton className="mt-7" onClick={onStart}>
        {t("welcome.cta")}
      </PrimaryButton>
      <TermsLine />
    </GlassCard>
  );
}

function AccountStep({ index }: { index: number }) {
  const t = useTranslations("Onboarding");
  const router = useRouter();
  const returnPath = accountReturnPath(index);
  const options = { nextPath: returnPath, failurePath: ACCOUNT_FAILURE_PATH, inviteCode: null };
  return (
    <GlassCard>
      <div className="text-center">
        <BrandLogo size="md" />
        <h1 className="mt-5 text-2xl font-semibold tracking-tight text-ink">{t("account.title")}</h1>
        <p className="mt-2 text-[15px] leading-relaxed text-muted">{t("account.description")}</p>
      </div>
      <div className="mt-7 grid gap-3">
        <ProviderSignIn appleLabel={t("account.appleButton")} googleLabel={t("account.googleButton")} options={options} />
        <SecondaryButton onClick={() => router.push(`/login?next=${encodeURIComponent(returnPath)}`)}>{t("account.emailButton")}</SecondaryButton>
      </div>
      <TermsLine back={ACCOUNT_FAILURE_PATH} />
    </GlassCard>
  );
}

function SurveyStep({
  questionIndex,
  answers,
  onAnswer,
}: {
  questionIndex: number;
  answers: SurveyAnswers;
  onAnswer: (questionIndex: number, value: SurveyAnswer) => void;
}) {
  const t = useTranslations("Onboarding");
  const question = SURVEY_QUESTIONS[questionIndex];
  const heading = useRef<HTMLHeadingElement>(null);
  const group = useRef<HTMLDivElement>(null);
  const shownIndex = useRef(questionIndex);
  // An answer moves on to the next question with its options in the same places: the focus goes to the
  // new question, so a second Enter does not answer it unseen.
  useEffect(() => {
    if (shownIndex.current === questionIndex) return;
    shownIndex.current = questionIndex;
    if (group.current?.contains(document.activeElement)) heading.current?.focus();
  }, [questionIndex]);
  return (
    <GlassCard>
      <p className="text-sm font-semibold uppercase tracking-wide text-brand-deep">{t(`survey.questions.${question.messages}.label`)}</p>
      <h1 ref={heading} tabIndex={-1} className="mt-3 text-xl font-semibold leading-snug text-ink outline-none">
        {t(`survey.questions.${question.messages}.question`)}
      </h1>
      <div
        ref={group}
        className="mt-6 grid gap-3"
        role="group"
        aria-label={t(`survey.questions.${question.messages}.label`)}
        // The second click of a double-click lands on the next question's option in the same place: it
        // is no answer.
        onClickCapture={(event) => {
          if (event.detail > 1) event.stopPropagation();
        }}
      >
        {SURVEY_OPTIONS.map((option, i) => (
          <SurveyOption
            key={option.value}
            label={t(`survey.options.${option.messages}`)}
            colorClass={OPTION_COLOURS[i]}
            selected={answers[question.key] === option.value}
            onClick={() => onAnswer(questionIndex, option.value)}
          />
        ))}
      </div>
    </GlassCard>
  );
}
