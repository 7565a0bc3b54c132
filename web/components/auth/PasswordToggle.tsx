"use client";

import { Eye, EyeOff } from "lucide-react";

type Props = { shown: boolean; onToggle: () => void; showLabel: string; hideLabel: string; disabled?: boolean };

export function PasswordToggle({ shown, onToggle, showLabel, hideLabel, disabled }: Props) {
  return (
    <button
      type="button"
      onClick={onToggle}
      disabled={disabled}
      aria-label={shown ? hideLabel : showLabel}
      aria-pressed={shown}
      className="rounded-lg p-1.5 text-muted transition hover:bg-black/5 hover:text-ink"
    >
      {shown ? <EyeOff className="h-4.5 w-4.5" aria-hidden /> : <Eye className="h-4.5 w-4.5" aria-hidden />}
    </button>
  );
}
