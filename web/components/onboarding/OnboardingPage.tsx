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
import { useLoadSlots } from "@/components/ui/load-slots";
import { PrimaryButton, SecondaryButton } from "@/components/ui/PrimaryButton";
import { ProgressBar } from "@/components/ui/ProgressBar";
import { SurveyOption } from "@/components/ui/SurveyOption";
import { toast } from "@/components/ui/toast-store";
import { onboardingApi } from "@/lib/api/endpoints";
import { useAuth } from "@/lib/auth/AuthProvider";
import { FieldWrites } from "@/lib/requests/field-writes";

const OPTION_COLOURS = ["bg-emerald-400", "bg-sky-400", "bg-amber-400", "bg-rose-400"];

type SurveyBody = { answers: SurveyAnswers; notification_enabled: boolean; completed_demo: boolean };
// The survey is stored whole: one field for the writes' order.
const SURVEY_FIELD = "survey";

type SurveyReply = { id?: unknown; answers?: unknown; notification_enabled?: unknown; completed_demo?: unknown };

const idOf = (reply: unknown): string | null => {
  const id = (reply as { id?: unknown } | null)?.id;
  return typeof id === "string" && id ? id : null;
};

export function OnboardingPage() {
  const t = useTranslations("Onboarding");
  const providerFailure = useProviderFailureText();
  const router = useRouter();
  const { user, loading } = useAuth();

  // The draft is read while the first render is made: the exported page shows an empty placeholder
  // until the session check ends, so nothing of it differs from the server's markup.
  const [draft] = useState(() => (typeof window === "undefined" ? null : readDraft()));
  const [storedIndex, setIndex] = useState(draft?.currentStep ?? 0);
  const [answers, setAnswers] = useState<SurveyAnswers>(draft?.surveyAnswers ?? emptyAnswers());
  const [notificationEnabled, setNotificationEnabled] = useState(draft?.notificationEnabled ?? false);
  const [completedDemo, setCompletedDemo] = useState(draft?.completedDemo ?? false);
  // The choices the service has not confirmed yet: kept in the draft, and never replaced by a stored
  // survey that loads later (it may be older than what the user chose).
  const [unsaved, setUnsaved] = useState<ReadonlySet<string>>(() => new Set(draft?.unsaved ?? []));
  // A signed-in user never sees the account step.
  const index = user && storedIndex === ACCOUNT_STEP ? FIRST_QUESTION_STEP : storedIndex;
  const [statusCheckedFor, setStatusCheckedFor] = useState<string | null>(null);
  const [redirecting, setRedirecting] = useState(false);
  const surveyId = useRef<string | null>(null);
  // The latest values, for the posts that run after a click.
  const latest = useRef({ answers, notificationEnabled, completedDemo, unsaved });
  useEffect(() => {
    latest.current = { answers, notificationEnabled, completedDemo, unsaved };
  });

  const loads = useLoadSlots();

  const [, queryProbe] = useQuery((query) => {
    const step = parseStepParam(query.get("step"));
    // The step named by the address wins over the draft's.
    if (step !== null) setIndex(step);
    const failure = providerFailure.read(query);
    if (failure === null) return;
    toast({ variant: "destructive", title: providerFailure.title(), description: failure });
    router.replace(ACCOUNT_FAILURE_PATH);
  });

  useEffect(() => {
    if (redirecting) return;
    writeDraft({ currentStep: index, surveyAnswers: answers, notificationEnabled, completedDemo, unsaved: Array.from(unsaved) });
  }, [redirecting, index, answers, notificationEnabled, completedDemo, unsaved]);

  useEffect(() => {
    if (loading || !user || statusCheckedFor === user.id) return;
    // One deadline for the status and the saved survey together; a run cleaned up aborts its requests.
    const ticket = loads.start("status");
    void (async () => {
      try {
        const status = await onboardingApi.getStatus(ticket);
        if (!ticket.current()) return;
        if (status?.onboarding_completed === true) {
          setRedirecting(true);
          removeDraft();
          router.replace("/today");
          return;
        }
      } catch {
        // without a status the page simply continues
      }
      if (!ticket.current()) return;
      // The check is noted only once the saved survey is in: noting it earlier re-runs this effect, whose
      // clean-up would then throw the survey's reply away.
      try {
        const survey = (await onboardingApi.getSurvey(ticket)) as SurveyReply;
        if (ticket.current() && typeof survey === "object" && survey !== null && typeof survey.answers === "object" && survey.answers !== null) {
          const keep = latest.current.unsaved;
          setAnswers((local) => mergeAnswers(local, survey.answers, keep));
          if (!keep.has(NOTIFICATION_CHOICE)) setNotificationEnabled(survey.notification_enabled === true);
          setCompletedDemo((local) => local || survey.completed_demo === true);
          surveyId.current = idOf(survey) ?? surveyId.current;
        }
      } catch {
        // no survey yet
      }
      if (ticket.current()) setStatusCheckedFor(user.id);
    })();
    return () => loads.cancel("status");
  }, [loading, user, statusCheckedFor, router, loads]);

  // Each post carries the whole survey, so two under way at once could be stored in reverse and an older
  // survey kept: they go one at a time, and one that a newer post replaced while it waited is not sent.
  const [surveyWrites] = useState(() => new FieldWrites());
  // A post confirms the choices it carried that the user has not changed since. False: not sent.
  const postSurvey = useCallback(
    async (body: SurveyBody): Promise<boolean> => {
      const sent = await surveyWrites.send({ [SURVEY_FIELD]: body }, () => onboardingApi.submitSurvey(body));
      if (!sent) return false;
      surveyId.current = idOf(sent.reply) ?? surveyId.current;
      const now = latest.current;
      const confirmed = (key: string) =>
        key === NOTIFICATION_CHOICE ? body.notification_enabled === now.notificationEnabled : body.answers[key as SurveyKey] === now.answers[key as SurveyKey];
      setUnsaved((current) => new Set(Array.from(current).filter((key) => !confirmed(key))));
      return true;
    },
    [surveyWrites],
  );

  const chosen = (key: string) => setUnsaved((current) => (current.has(key) ? current : new Set(current).add(key)));

  const answer = (questionIndex: number, value: SurveyAnswer) => {
    const key = SURVEY_QUESTIONS[questionIndex].key;
    const next = { ...latest.current.answers, [key]: value };
    setAnswers(next);
    chosen(key);
    if (user) {
      void postSurvey({
        answers: next,
        notification_enabled: latest.current.notificationEnabled,
        completed_demo: latest.current.completedDemo,
      }).catch(() => undefined);
    }
    setIndex(questionIndex + 1 < SURVEY_QUESTIONS.length ? FIRST_QUESTION_STEP + questionIndex + 1 : LAST_STEP);
  };

  const finish = async (notification: boolean) => {
    setCompletedDemo(true);
    // Waits for a post under way, then sends the survey as it is now.
    try {
      await postSurvey({ answers: latest.current.answers, notification_enabled: notification, completed_demo: true });
    } catch {
      // the last known survey id is sent instead
    }
    try {
      await onboardingApi.complete(surveyId.current ? { survey_id: surveyId.current } : {});
      setRedirecting(true);
      removeDraft();
    } catch {
      // Today is shown anyway; the entry page asks again next time
    }
    router.push("/today");
  };

  const waiting = loading || redirecting || (user !== null && statusCheckedFor !== user.id);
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
  return (
    <GlassCard>
      <p className="text-sm font-semibold uppercase tracking-wide text-brand-deep">{t(`survey.questions.${question.messages}.label`)}</p>
      <h1 className="mt-3 text-xl font-semibold leading-snug text-ink">{t(`survey.questions.${question.messages}.question`)}</h1>
      <div className="mt-6 grid gap-3" role="group" aria-label={t(`survey.questions.${question.messages}.label`)}>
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
