"use client";

// The focus page's screens and sheets, drawn from what the page hands them.
import { ArrowLeft, CheckCircle2, Lightbulb, Timer } from "lucide-react";
import { useTranslations } from "next-intl";
import type { ReactNode } from "react";
import { FocusSheet } from "@/components/focus/FocusSheet";
import type { CompletionState } from "@/components/focus/focus-state";
import { FocusTimerRing } from "@/components/focus/FocusTimerRing";
import { cn } from "@/components/ui/cn";
import { PrimaryButton, SecondaryButton } from "@/components/ui/PrimaryButton";
import { Spinner } from "@/components/ui/Spinner";
import type { ActiveFocusSession } from "@/lib/focus/rules";
import type { PressProps } from "@/lib/requests/press";

export function TopBar({ onLeave, onTimer, onPad }: { onLeave: () => void; onTimer: () => void; onPad: () => void }) {
  const t = useTranslations("FocusPage");
  return (
    <header className="flex items-center justify-between gap-2 px-4 pt-4 sm:px-8 sm:pt-6">
      <button
        type="button"
        onClick={onLeave}
        aria-label={t("topBar.exit")}
        title={t("topBar.exit")}
        className="inline-flex h-10 items-center gap-2 rounded-full border border-line bg-surface-strong px-3 text-sm font-medium text-ink hover:border-brand/60"
      >
        <ArrowLeft aria-hidden className="h-4 w-4" />
        <span className="hidden sm:inline">{t("topBar.exit")}</span>
      </button>
      <div className="flex items-center gap-2">
        <TopBarButton label={t("topBar.quickTimer")} short={t("topBar.quickTimerShort")} onClick={onTimer} icon={<Timer aria-hidden className="h-4 w-4" />} />
        <TopBarButton
          label={t("topBar.distraction")}
          short={t("topBar.distractionShort")}
          onClick={onPad}
          icon={<Lightbulb aria-hidden className="h-4 w-4" />}
        />
      </div>
    </header>
  );
}

function TopBarButton({ label, short, onClick, icon }: { label: string; short: string; onClick: () => void; icon: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      // Both open a dialog over the round (the quick timer, the distraction pad).
      aria-haspopup="dialog"
      title={label}
      className="inline-flex h-10 items-center gap-2 rounded-full border border-line bg-surface-strong px-3 text-sm font-medium text-ink hover:border-brand/60"
    >
      {icon}
      <span className="sm:hidden">{short}</span>
      <span className="hidden sm:inline">{label}</span>
    </button>
  );
}

export function LoadingScreen({ probe }: { probe: ReactNode }) {
  const t = useTranslations("FocusPage");
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-4 text-muted">
      {probe}
      <Spinner className="h-8 w-8 border-4 border-brand/25 border-t-brand text-brand" />
      <p>{t("loading")}</p>
    </main>
  );
}

// A screen that only tells something: its heading, a line and the buttons that lead on.
function MessageScreen({
  probe,
  title,
  description,
  titleClassName,
  children,
}: {
  probe: ReactNode;
  title: string;
  description: string;
  titleClassName: string;
  children: ReactNode;
}) {
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-4 px-6 text-center">
      {probe}
      <h1 className={cn("font-semibold text-ink", titleClassName)}>{title}</h1>
      <p className="max-w-sm text-muted">{description}</p>
      <div className="flex w-full max-w-xs flex-col gap-2">{children}</div>
    </main>
  );
}

export function StartFailedScreen({
  probe,
  onRetry,
  onToday,
}: {
  probe: ReactNode;
  onRetry: (event: { currentTarget: Element }) => void;
  onToday: () => void;
}) {
  const t = useTranslations("FocusPage");
  return (
    <MessageScreen probe={probe} title={t("startError.title")} description={t("startError.description")} titleClassName="text-xl">
      <PrimaryButton onClick={onRetry}>{t("startError.retry")}</PrimaryButton>
      <SecondaryButton onClick={onToday}>{t("completion.backToToday")}</SecondaryButton>
    </MessageScreen>
  );
}

export function EmptyScreen({ probe, onToday }: { probe: ReactNode; onToday: () => void }) {
  const t = useTranslations("FocusPage");
  return (
    <MessageScreen probe={probe} title={t("empty.title")} description={t("empty.description")} titleClassName="text-2xl">
      <PrimaryButton onClick={onToday}>{t("completion.backToToday")}</PrimaryButton>
    </MessageScreen>
  );
}

export function StartScreen({
  probe,
  topBar,
  minutes,
  title,
  start,
}: {
  probe: ReactNode;
  topBar: ReactNode;
  minutes: number;
  title: string | null;
  start: PressProps;
}) {
  const t = useTranslations("FocusPage");
  return (
    <main className="flex min-h-screen flex-col">
      {probe}
      {topBar}
      <section className="mx-auto flex w-full max-w-xl flex-1 flex-col items-center justify-center gap-6 px-6 pb-10 text-center">
        <FocusTimerRing totalSeconds={minutes * 60} elapsedSeconds={0} running={false} toggle={start} playLabel={t("controls.startFocus")} />
        <div>
          <h1 className="text-2xl font-semibold text-ink sm:text-3xl">{title ?? t("hero.focusingFallback")}</h1>
          <p className="mt-2 text-muted">{t("hero.estimatedMinutes", { minutes })}</p>
        </div>
        <div className="w-full max-w-sm">
          <PrimaryButton {...start}>{t("controls.startFocus")}</PrimaryButton>
        </div>
      </section>
    </main>
  );
}

type SessionProps = {
  probe: ReactNode;
  topBar: ReactNode;
  session: ActiveFocusSession;
  elapsed: number;
  // the step's completion is on its way (pressed here or by the page)
  completing: boolean;
  // the pause or play press
  toggle: PressProps;
  complete: PressProps;
  onStuck: () => void;
  children: ReactNode;
};

export function SessionScreen({ probe, topBar, session, elapsed, completing, toggle, complete, onStuck, children }: SessionProps) {
  const t = useTranslations("FocusPage");
  const running = session.session.status === "active";
  const estimate = session.current_step_estimated_minutes;
  const nextEstimate = session.next_step_estimated_minutes;
  return (
    <main className="flex min-h-screen flex-col">
      {probe}
      {topBar}
      <section className="mx-auto flex w-full max-w-xl flex-1 flex-col items-center justify-center gap-6 px-6 pb-10 text-center">
        <FocusTimerRing
          totalSeconds={session.session.planned_duration_minutes * 60}
          elapsedSeconds={elapsed}
          running={running}
          finished={session.session.status === "completed"}
          toggle={toggle}
        />
        <div className="flex flex-col items-center gap-2">
          <h1 className="text-2xl font-semibold text-ink sm:text-3xl">{session.current_step_title ?? session.task_title ?? t("hero.focusingFallback")}</h1>
          {estimate ? <p className="text-muted">{t("hero.estimatedMinutes", { minutes: estimate })}</p> : null}
          {session.next_step_title ? (
            <p className="rounded-full bg-surface px-3 py-1 text-sm text-muted">
              {nextEstimate
                ? t("hero.nextStepWithEstimate", { title: session.next_step_title, minutes: nextEstimate })
                : t("hero.nextStep", { title: session.next_step_title })}
            </p>
          ) : null}
        </div>
        <div className="grid w-full max-w-sm gap-3">
          <PrimaryButton
            {...(completing ? { "aria-disabled": true, "aria-busy": true } : {})}
            {...complete}
            className="h-14 text-base aria-disabled:opacity-60"
          >
            {completing ? <Spinner /> : <CheckCircle2 aria-hidden className="h-5 w-5" />}
            {completing ? t("controls.completing") : t("controls.completeStep")}
          </PrimaryButton>
          <SecondaryButton onClick={onStuck}>{t("controls.stuck")}</SecondaryButton>
        </div>
      </section>
      {children}
    </main>
  );
}

export function CompletionSheet({
  completion,
  startingNext,
  next,
  onToday,
}: {
  completion: CompletionState;
  // The next step's round is being started (shown busy; the press itself ignores a second one).
  startingNext: boolean;
  next: PressProps;
  onToday: () => void;
}) {
  const t = useTranslations("FocusPage");
  const title = completion.taskCompleted ? t("completion.taskCompletedTitle") : t("completion.stepCompletedTitle");
  return (
    <FocusSheet label={title} className="items-center text-center">
      <CheckCircle2 aria-hidden className="h-12 w-12 text-brand" />
      <h2 className="text-xl font-semibold">{title}</h2>
      <p className="text-muted">{completion.message}</p>
      {!completion.taskCompleted && completion.nextStepTitle ? (
        <div className="w-full rounded-2xl border border-line bg-surface p-4 text-left">
          <p className="text-xs font-medium tracking-wide text-muted uppercase">{t("completion.nextStepLabel")}</p>
          <p className="mt-1 font-medium">{completion.nextStepTitle}</p>
        </div>
      ) : null}
      <div className="grid w-full gap-2">
        {!completion.taskCompleted && completion.nextStepId ? (
          <PrimaryButton {...next} className="aria-disabled:opacity-60">
            {startingNext ? <Spinner /> : null}
            {t("completion.continueNextStep")}
          </PrimaryButton>
        ) : null}
        <SecondaryButton onClick={onToday}>{t("completion.backToToday")}</SecondaryButton>
      </div>
    </FocusSheet>
  );
}

export function ExitSheet({ exiting, onCancel, confirm }: { exiting: boolean; onCancel: () => void; confirm: PressProps }) {
  const t = useTranslations("FocusPage");
  return (
    <FocusSheet label={t("exitConfirm.title")} onClose={exiting ? undefined : onCancel}>
      <h2 className="text-lg font-semibold">{t("exitConfirm.title")}</h2>
      <p className="text-sm text-muted">{t("exitConfirm.description")}</p>
      <div className="grid gap-2 sm:grid-cols-2">
        <SecondaryButton disabled={exiting} onClick={onCancel}>
          {t("exitConfirm.cancel")}
        </SecondaryButton>
        <PrimaryButton {...(exiting ? { "aria-disabled": true, "aria-busy": true } : {})} {...confirm} className="aria-disabled:opacity-60">
          {exiting ? t("exitConfirm.pending") : t("exitConfirm.confirm")}
        </PrimaryButton>
      </div>
    </FocusSheet>
  );
}
