import { cn } from "@/components/ui/cn";

// A decorative halo laid over a microphone button while recording; brighter while speech is heard. The
// button must be positioned (relative) for the halo to sit on it.
export function VoiceIndicator({ active = false }: { active?: boolean }) {
  return (
    <span
      aria-hidden
      data-active={active ? "true" : "false"}
      className={cn(
        "pointer-events-none absolute -inset-1 rounded-full transition-[opacity,box-shadow] duration-300",
        active
          ? "opacity-100 shadow-[0_0_18px_4px_rgba(245,158,11,0.65)] ring-2 ring-brand"
          : "opacity-70 shadow-[0_0_8px_1px_rgba(245,158,11,0.35)] ring-1 ring-brand/60",
      )}
    >
      <span
        className={cn(
          "absolute inset-0 rounded-full animate-[spin_1.8s_linear_infinite] motion-reduce:animate-none",
          "bg-[conic-gradient(from_0deg,transparent_0deg,rgba(255,255,255,0.85)_36deg,transparent_72deg)]",
          "[mask:radial-gradient(circle,transparent_58%,black_62%)]",
        )}
      />
    </span>
  );
}
