import { cn } from "@/components/ui/cn";

export function ProgressBar({ total, current, id }: { total: number; current: number; id?: string }) {
  const count = Math.max(0, Math.floor(total));
  return (
    <div id={id} role="progressbar" aria-valuemin={0} aria-valuemax={count} aria-valuenow={current} className="flex w-full gap-1.5">
      {Array.from({ length: count }, (_, i) => (
        <span key={i} className={cn("h-1.5 flex-1 rounded-full transition-colors", i < current ? "bg-brand" : "bg-line")} />
      ))}
    </div>
  );
}
