import type { JourneyTheme } from "@/lib/journeys/records";

// Colour family of each journey theme.
export const themeStyles: Record<JourneyTheme, { card: string; chip: string; bar: string }> = {
  fitness: { card: "border-emerald-300/60 bg-emerald-50/70 dark:bg-emerald-950/30", chip: "bg-emerald-100 text-emerald-800", bar: "bg-emerald-500" },
  learning: { card: "border-sky-300/60 bg-sky-50/70 dark:bg-sky-950/30", chip: "bg-sky-100 text-sky-800", bar: "bg-sky-500" },
  work: { card: "border-violet-300/60 bg-violet-50/70 dark:bg-violet-950/30", chip: "bg-violet-100 text-violet-800", bar: "bg-violet-500" },
  life: { card: "border-amber-300/60 bg-amber-50/70 dark:bg-amber-950/30", chip: "bg-amber-100 text-amber-800", bar: "bg-amber-500" },
};
