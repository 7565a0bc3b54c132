"use client";

import { useTranslations } from "next-intl";
import { accentStyles } from "@/components/achievements/accent-styles";
import { cn } from "@/components/ui/cn";
import { type Achievement, accentOf, unitKey } from "@/lib/achievements/queue";
import { achievementBar, remainingCount } from "@/lib/review/rules";

type Props = {
  achievements: Achievement[];
  totalFocusHours: number;
  tasksDefeated: number;
  newAchievementsCount?: number;
  onSelectAchievement?: (achievement: Achievement) => void;
};

export function AchievementsCard({ achievements, totalFocusHours, tasksDefeated, newAchievementsCount = 0, onSelectAchievement }: Props) {
  const t = useTranslations("AchievementsCard");
  const unit = (a: Achievement) => {
    const key = unitKey(a.unit);
    return key ? t(`units.${key}`) : (a.unit ?? "");
  };
  const unlocked = achievements.filter((a) => a.is_unlocked).length;
  const figures: Array<[string, string | number]> = [
    [t("figures.unlocked"), `${unlocked}/${achievements.length}`],
    [t("figures.recovered"), tasksDefeated],
    [t("figures.new"), newAchievementsCount],
  ];
  return (
    <section className="grid gap-4 rounded-3xl border border-line bg-surface p-5 lg:col-span-2" data-testid="achievement-wall">
      <div>
        <p className="text-xs font-semibold tracking-wide text-brand-deep uppercase">{t("eyebrow")}</p>
        <h2 className="text-xl font-bold text-ink">{t("heading", { hours: totalFocusHours })}</h2>
        <p className="mt-1 text-sm text-muted">{t("description")}</p>
      </div>
      <div className="grid grid-cols-3 gap-2">
        {figures.map(([label, value]) => (
          <div key={label} className="rounded-2xl bg-surface-strong p-3">
            <p className="text-xs text-muted">{label}</p>
            <p className="text-lg font-bold text-ink">{value}</p>
          </div>
        ))}
      </div>
      <p className="text-sm text-muted">{t("summary", { unlocked, inProgress: Math.max(achievements.length - unlocked, 0) })}</p>
      <ul className="grid gap-3 sm:grid-cols-2 xl:grid-cols-3">
        {achievements.map((a) => {
          const style = accentStyles[accentOf(a.accent_color)];
          const progress = a.progress ?? 0;
          const target = a.target ?? 0;
          const replayable = Boolean(a.is_unlocked && a.unlocked_at);
          return (
            <li key={a.id}>
              <button
                type="button"
                disabled={!a.is_unlocked}
                onClick={() => a.is_unlocked && onSelectAchievement?.(a)}
                data-testid="achievement-tile"
                className={cn(
                  "grid h-full w-full gap-2 rounded-2xl border p-4 text-left transition",
                  style.tile,
                  a.is_unlocked ? "hover:-translate-y-0.5 hover:shadow-md" : "cursor-default",
                )}
              >
                <span className="flex items-center justify-between gap-2">
                  <span className={cn("text-3xl", !a.is_unlocked && "opacity-40 grayscale")} aria-hidden>
                    {a.icon}
                  </span>
                  <span className={cn("rounded-full px-2 py-0.5 text-xs font-semibold", a.is_unlocked ? style.badge : "bg-black/5 text-muted")}>
                    {a.is_unlocked ? t("badge.unlocked") : t("badge.inProgress")}
                  </span>
                </span>
                <span className="font-semibold text-ink">{a.title}</span>
                <span className="text-xs text-muted">{a.description}</span>
                <span className="flex justify-between text-xs text-muted">
                  <span>{t("progress")}</span>
                  <span>
                    {progress}/{target}
                    {unit(a)}
                  </span>
                </span>
                <span className="h-1.5 overflow-hidden rounded-full bg-black/10">
                  <span className={cn("block h-full rounded-full", style.bar)} style={{ width: `${achievementBar(progress, target)}%` }} />
                </span>
                <span className="text-xs text-muted">
                  {replayable ? t("replay") : t("remaining", { count: remainingCount(progress, target), unit: unit(a) })}
                </span>
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
