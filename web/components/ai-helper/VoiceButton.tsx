"use client";

import { Mic, MicOff } from "lucide-react";
import { VoiceIndicator } from "@/components/voice/VoiceIndicator";
import { cn } from "@/components/ui/cn";

type Props = { recording: boolean; speaking: boolean; startLabel: string; stopLabel: string; onToggle: () => void; disabled?: boolean };

// Starts or stops recording; while recording it shows the voice activity.
export function VoiceButton({ recording, speaking, startLabel, stopLabel, onToggle, disabled }: Props) {
  const label = recording ? stopLabel : startLabel;
  return (
    <span className="inline-flex items-center gap-2">
      {recording ? <VoiceIndicator active={speaking} /> : null}
      <button
        type="button"
        onClick={onToggle}
        disabled={disabled}
        title={label}
        aria-label={label}
        aria-pressed={recording}
        className={cn(
          "flex h-10 w-10 items-center justify-center rounded-xl border transition disabled:opacity-50",
          recording ? "border-danger/50 bg-danger/10 text-danger" : "border-line bg-surface-strong text-muted hover:text-ink",
        )}
      >
        {recording ? <MicOff className="h-4 w-4" aria-hidden /> : <Mic className="h-4 w-4" aria-hidden />}
      </button>
    </span>
  );
}
