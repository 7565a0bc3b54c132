import { Check } from "lucide-react";
import { cn } from "@/components/ui/cn";

type Props = { label: string; colorClass?: string; onClick?: () => void; selected?: boolean };

export function SurveyOption({ label, colorClass = "bg-brand", onClick, selected = false }: Props) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-pressed={selected}
      className={cn(
        "flex w-full items-center gap-3 rounded-2xl border bg-surface-strong p-4 text-left transition",
        selected ? "border-brand ring-4 ring-brand/15" : "border-line hover:border-brand/40",
      )}
    >
      <span className={cn("h-8 w-1.5 shrink-0 rounded-full", colorClass)} aria-hidden />
      <span className="flex-1 text-[15px] text-ink">{label}</span>
      <span
        aria-hidden
        className={cn(
          "flex h-6 w-6 shrink-0 items-center justify-center rounded-full border-2",
          selected ? "border-brand bg-brand text-on-brand" : "border-line",
        )}
      >
        {selected ? <Check className="h-3.5 w-3.5" /> : null}
      </span>
    </button>
  );
}
