import { cn } from "@/components/ui/cn";

// `label` names the bar for assistive technology (for example "Step 2 of 7").
export function ProgressBar({ total, current, id, label }: { total: number; current: number; id?: string; label?: string }) {
  const count = Math.max(0, Math.floor(total));
  return (
    <div
      id={id}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={count}
      aria-valuenow={current}
      aria-valuetext={label}
      className="flex w-full gap-1.5"
    >
      {Array.from({ length: count }, (_, i) => (
        <span key={i} className={cn("h-1.5 flex-1 rounded-full transition-colors", i < current ? "bg-brand" : "bg-line")} />
      ))}
    </div>
  );
}
