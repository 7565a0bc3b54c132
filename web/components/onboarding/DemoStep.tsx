"use client";

import { Loader2, Mic, MicOff } from "lucide-react";
import { useTranslations } from "next-intl";
import { type FormEvent, useEffect, useRef, useState } from "react";
import { Milestone } from "@/components/onboarding/Milestone";
import { FLOW_SOUND, MILESTONE_SOUND, warmUpSound } from "@/components/onboarding/milestone-sounds";
import { type DecomposedTask, type Suggestion, scenarioFor, suggestionFromTask } from "@/components/onboarding/onboarding-model";
import { GlassCard } from "@/components/ui/GlassCard";
import { inputClassName } from "@/components/ui/GlassInput";
import { PrimaryButton, SecondaryButton } from "@/components/ui/PrimaryButton";
import { VoiceIndicator } from "@/components/voice/VoiceIndicator";
import { API_BASE_URL } from "@/lib/api/base-url";
import { onboardingApi } from "@/lib/api/endpoints";
import { applyTranscript, useVADSTTController } from "@/lib/voice";
import { requestNotificationPermission } from "@/lib/native/reminders";
import { usePress } from "@/lib/requests/press";

type DemoState = "input" | "notification" | "processing" | "result" | "focus" | "stuck" | "success";

type Props = {
  signedIn: boolean;
  onNotificationChoice: (enabled: boolean) => void;
  onFinish: (notificationEnabled: boolean) => Promise<void>;
};

const MAX_TITLE_LENGTH = 500;

// The demonstration: say a task, get a first step, focus on it, celebrate.
export function DemoStep({ signedIn, onNotificationChoice, onFinish }: Props) {
  const t = useTranslations("Onboarding");
  const [state, setState] = useState<DemoState>("input");
  const [text, setText] = useState("");
  const [error, setError] = useState("");
  const [task, setTask] = useState<DecomposedTask | null>(null);
  const [notification, setNotification] = useState(false);
  const card = useRef<HTMLDivElement>(null);
  const voice = useVADSTTController(
    {
      onTranscription: (result) => {
        if (result.text.trim()) setText((current) => applyTranscript(current, result.text).slice(0, MAX_TITLE_LENGTH));
      },
      onError: (message) => console.error("Voice input error:", message),
    },
    API_BASE_URL,
  );
  const recording = voice.state.isRecording;
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const builtIn = (): Suggestion => {
    const scenario = scenarioFor(text);
    return {
      firstStep: t(`demo.scenarios.${scenario}.mva`),
      nextSteps: [t(`demo.scenarios.${scenario}.step1`), t(`demo.scenarios.${scenario}.step2`), t(`demo.scenarios.${scenario}.step3`)],
    };
  };
  const suggestion = task ? suggestionFromTask(task) : builtIn();

  const decompose = async () => {
    const title = text.trim();
    if (!title) return;
    if (recording) voice.stopRecording();
    setError("");
    setTask(null);
    setState("processing");
    try {
      const reply = (await onboardingApi.decomposeTask({ title })) as { task?: unknown } | null;
      if (!mounted.current) return;
      const got = reply?.task;
      if (typeof got !== "object" || got === null) throw new Error("no task in the reply");
      setTask(got as DecomposedTask);
    } catch {
      if (!mounted.current) return;
      setError(signedIn ? t("demo.errors.decomposeFailed") : t("demo.errors.loginRequired"));
    }
    setState("result");
  };

  // One choice: a second press while the permission is asked or the first step is found does nothing.
  const choice = usePress(async (allow: boolean) => {
    let enabled = false;
    if (allow) {
      try {
        enabled = (await requestNotificationPermission()) === "granted";
      } catch {
        enabled = false;
      }
    }
    setNotification(enabled);
    onNotificationChoice(enabled);
    await decompose();
  });
  const finish = usePress(async () => {
    await onFinish(notification);
  });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (text.trim()) setState("notification");
  };

  return (
    <div ref={card}>
      <GlassCard className="text-center">
        {state === "input" ? (
          <form onSubmit={submit} className="text-left">
            <h1 className="text-center text-2xl font-semibold tracking-tight text-ink">{t("demo.title")}</h1>
            <p className="mt-2 text-center text-[15px] leading-relaxed text-muted">{t("demo.subtitle")}</p>
            <div className="mt-6 flex items-center gap-2">
              <input
                aria-label={t("demo.title")}
                value={text}
                maxLength={MAX_TITLE_LENGTH}
                onChange={(e) => setText(e.target.value)}
                placeholder={recording ? t("demo.input.listening") : t("demo.input.placeholder")}
                className={`${inputClassName} min-w-0 flex-1`}
              />
              <button
                type="button"
                aria-label={recording ? t("demo.input.voiceStop") : t("demo.input.voiceStart")}
                aria-pressed={recording}
                onClick={() => {
                  if (recording) voice.stopRecording();
                  else void voice.startRecording();
                }}
                className="relative flex h-12 w-12 shrink-0 items-center justify-center rounded-full border border-line bg-surface-strong text-brand-deep transition hover:border-brand/50"
              >
                {recording ? <VoiceIndicator active={voice.state.isSpeaking} /> : null}
                {recording ? <MicOff className="h-5 w-5" aria-hidden /> : <Mic className="h-5 w-5" aria-hidden />}
              </button>
            </div>
            <PrimaryButton type="submit" className="mt-4" disabled={!text.trim()}>
              {t("demo.input.submit")}
            </PrimaryButton>
          </form>
        ) : null}

        {state === "notification" ? (
          <div>
            <h1 className="text-2xl font-semibold tracking-tight text-ink">{t("demo.notification.title")}</h1>
            <p className="mt-3 text-[15px] leading-relaxed text-ink/85">{t("demo.notification.description")}</p>
            <p className="mt-2 text-sm text-muted">{t("demo.notification.footnote")}</p>
            <div className="mt-6 grid gap-3">
              <PrimaryButton className="aria-disabled:opacity-60" {...choice.press(true)}>
                {t("demo.notification.allow")}
              </PrimaryButton>
              <SecondaryButton className="aria-disabled:opacity-60" {...choice.press(false)}>
                {t("demo.notification.skip")}
              </SecondaryButton>
            </div>
          </div>
        ) : null}

        {state === "processing" ? (
          <div className="flex flex-col items-center gap-4 py-8" role="status">
            <Loader2 className="h-8 w-8 animate-spin text-brand" aria-hidden />
            <p className="text-[15px] text-ink">{t("demo.processing")}</p>
          </div>
        ) : null}

        {state === "result" ? (
          <div className="text-left">
            {error ? (
              <div role="alert" className="mb-4 rounded-xl bg-danger/10 px-3 py-2 text-sm text-danger">
                <p>{error}</p>
                {/* What the user wrote stays in sight when it could not be sent: the suggestion below is not it. */}
                <p data-testid="demo-typed-task" className="mt-1 break-words font-medium text-ink">
                  {text.trim()}
                </p>
              </div>
            ) : null}
            <p className="text-sm font-semibold uppercase tracking-wide text-brand-deep">{t("demo.result.mvaTitle")}</p>
            <p data-testid="demo-first-step" className="mt-2 rounded-2xl border border-brand/30 bg-brand/8 p-4 text-lg font-semibold text-ink">
              {suggestion.firstStep}
            </p>
            {suggestion.nextSteps.length > 0 ? (
              <>
                <p className="mt-5 text-sm font-semibold text-muted">{t("demo.result.nextStepsTitle")}</p>
                <ol className="mt-2 grid gap-2" data-testid="demo-next-steps">
                  {suggestion.nextSteps.map((step, i) => (
                    <li key={i} className="flex gap-3 text-[15px] text-ink/85">
                      <span className="flex h-6 w-6 shrink-0 items-center justify-center rounded-full bg-line text-xs font-semibold">{i + 2}</span>
                      <span>{step}</span>
                    </li>
                  ))}
                </ol>
              </>
            ) : null}
            <p className="mt-5 text-sm text-muted">{t("demo.result.tip")}</p>
            <PrimaryButton className="mt-5" onClick={() => setState("focus")}>
              {t("demo.result.enterFocus")}
            </PrimaryButton>
          </div>
        ) : null}

        {state === "focus" ? (
          <div>
            <div className="mx-auto flex h-36 w-36 flex-col items-center justify-center rounded-full border-[6px] border-brand/70 bg-brand/5">
              <span className="text-3xl font-semibold tabular-nums text-ink">02:00</span>
              <span className="mt-1 text-xs text-muted">{t("demo.focus.timerLabel")}</span>
            </div>
            <h1 className="mt-6 text-2xl font-semibold tracking-tight text-ink">{t("demo.focus.title")}</h1>
            <p className="mt-2 text-sm text-muted">{t("demo.focus.onlyThis")}</p>
            <p className="mt-2 text-lg font-semibold text-ink">{suggestion.firstStep}</p>
            <div className="mt-6 grid grid-cols-2 gap-3">
              <SecondaryButton onClick={() => setState("stuck")}>{t("demo.focus.stuck")}</SecondaryButton>
              <PrimaryButton
                onClick={() => {
                  warmUpSound(FLOW_SOUND);
                  warmUpSound(MILESTONE_SOUND);
                  setState("success");
                }}
              >
                {t("demo.focus.done")}
              </PrimaryButton>
            </div>
          </div>
        ) : null}

        {state === "stuck" ? (
          <div>
            <h1 className="text-2xl font-semibold tracking-tight text-ink">{t("demo.stuck.title")}</h1>
            <p className="mt-3 text-[15px] leading-relaxed text-ink/85">{t("demo.stuck.line1")}</p>
            <p className="mt-2 text-[15px] leading-relaxed text-ink/85">{t("demo.stuck.line2")}</p>
            <PrimaryButton className="mt-6" onClick={() => setState("focus")}>
              {t("demo.stuck.back")}
            </PrimaryButton>
          </div>
        ) : null}

        {state === "success" ? (
          <div>
            <Milestone active cardRef={card} />
            <h1 className="mt-6 text-2xl font-semibold tracking-tight text-ink">{t("demo.success.title")}</h1>
            <p className="mt-3 text-[15px] leading-relaxed text-ink/85">{t("demo.success.line1")}</p>
            <p className="mt-2 text-[15px] leading-relaxed text-ink/85">{t("demo.success.line2")}</p>
            <PrimaryButton className="mt-6" {...finish.press()}>
              {t("demo.success.cta")}
            </PrimaryButton>
          </div>
        ) : null}
      </GlassCard>
    </div>
  );
}
