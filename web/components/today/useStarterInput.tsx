"use client";

import { Mic } from "lucide-react";
import { useTranslations } from "next-intl";
import { useEffect, useRef, useState } from "react";
import { buildStarterPrompt, type HeroVariant, starterTaskCount } from "@/components/today/today-rules";
import { VoiceIndicator } from "@/components/voice/VoiceIndicator";
import { createPromptOnlyPendingAction } from "@/lib/ai-helper/task-assist";
import type { PendingAction } from "@/lib/ai-helper/types";
import type { DayTasksView } from "@/lib/tasks/day-records";
import { applyTranscript } from "@/lib/voice/transcript";
import { useVADSTTController } from "@/lib/voice/useVADSTTController";

// The starter card's input: its text and error, voice input appended while the starter card is shown,
// and the submission that hands the built prompt to the AI helper.
export function useStarterInput({
  heroVariant,
  today,
  openAiHelperWithAction,
}: {
  heroVariant: HeroVariant;
  today: DayTasksView | null;
  openAiHelperWithAction: (action: PendingAction) => void;
}) {
  const t = useTranslations("TodayPage");
  const tPrompt = useTranslations("TodayStarterPrompt");
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);

  const heroVariantRef = useRef(heroVariant);
  useEffect(() => {
    heroVariantRef.current = heroVariant;
  }, [heroVariant]);
  const voice = useVADSTTController({
    onTranscription: (result) => {
      if (!result.text || heroVariantRef.current !== "starter") return;
      setText((previous) => applyTranscript(previous, result.text, { separator: "\n" }));
      setError(null);
    },
    onError: () => setError(t("hero.starter.voiceFailed")),
  });
  const recording = voice.state.isRecording;
  const voiceControl = (
    <button
      type="button"
      onClick={() => (recording ? voice.stopRecording() : void voice.startRecording())}
      aria-pressed={recording}
      className="relative inline-flex items-center gap-2 rounded-xl border border-line px-3 py-2.5 text-sm font-semibold text-ink transition hover:bg-black/5"
    >
      <Mic className="h-4 w-4" aria-hidden />
      {recording ? <VoiceIndicator active={voice.state.isSpeaking} /> : null}
      {recording ? t("hero.starter.voiceStop") : t("hero.starter.voiceStart")}
    </button>
  );

  const submit = async (typed: string) => {
    const prompt = buildStarterPrompt((key) => tPrompt(key), starterTaskCount(today), typed);
    openAiHelperWithAction(createPromptOnlyPendingAction(prompt, true, { source: "today_starter" }));
  };

  return { text, setText, error, setError, voiceControl, submit };
}
