import type { Accent } from "@/lib/achievements/queue";

// Colour family of each achievement accent. White text sits on the 700 shades, the lightest that keep 4.5:1.
export const accentStyles: Record<Accent, { tile: string; badge: string; bar: string; halo: string; panel: string; button: string; chip: string }> = {
  emerald: {
    tile: "border-emerald-300/60 bg-emerald-50/60 dark:bg-emerald-950/30",
    badge: "bg-emerald-700 text-white",
    bar: "bg-emerald-500",
    halo: "bg-emerald-500/28",
    panel: "from-emerald-50 to-white dark:from-emerald-950 dark:to-neutral-900",
    button: "bg-emerald-700 hover:bg-emerald-800",
    chip: "bg-emerald-100 text-emerald-800",
  },
  sky: {
    tile: "border-sky-300/60 bg-sky-50/60 dark:bg-sky-950/30",
    badge: "bg-sky-700 text-white",
    bar: "bg-sky-500",
    halo: "bg-sky-500/28",
    panel: "from-sky-50 to-white dark:from-sky-950 dark:to-neutral-900",
    button: "bg-sky-700 hover:bg-sky-800",
    chip: "bg-sky-100 text-sky-800",
  },
  amber: {
    tile: "border-amber-300/60 bg-amber-50/60 dark:bg-amber-950/30",
    badge: "bg-amber-700 text-white",
    bar: "bg-amber-500",
    halo: "bg-amber-500/28",
    panel: "from-amber-50 to-white dark:from-amber-950 dark:to-neutral-900",
    button: "bg-amber-700 hover:bg-amber-800",
    chip: "bg-amber-100 text-amber-800",
  },
  rose: {
    tile: "border-rose-300/60 bg-rose-50/60 dark:bg-rose-950/30",
    badge: "bg-rose-700 text-white",
    bar: "bg-rose-500",
    halo: "bg-rose-500/28",
    panel: "from-rose-50 to-white dark:from-rose-950 dark:to-neutral-900",
    button: "bg-rose-700 hover:bg-rose-800",
    chip: "bg-rose-100 text-rose-800",
  },
};
