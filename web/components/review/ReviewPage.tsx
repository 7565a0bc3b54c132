"use client";

import { Loader2 } from "lucide-react";
import { useTranslations } from "next-intl";
import { useCallback, useEffect, useState } from "react";
import { AiHelperFrame } from "@/components/ai-helper/AiHelperFrame";
import { useAiHelper } from "@/components/ai-helper/useAiHelper";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { JourneyReviewPanel } from "@/components/journeys/JourneyReviewPanel";
import { QuickTimerProvider, QuickTimerToast } from "@/components/quick-timer";
import { AchievementsCard } from "@/components/review/AchievementsCard";
import { type CompanionSessionDigest, CompanionSessionsCard } from "@/components/review/CompanionSessionsCard";
import { FocusTrendChart, type FocusTrendDay } from "@/components/review/FocusTrendChart";
import { HighlightsCard, type ReviewHighlight } from "@/components/review/HighlightsCard";
import { type StrategySuggestion, StrategySuggestionCard } from "@/components/review/StrategySuggestionCard";
import { WEEKLY_REVIEW_KEY } from "@/lib/requests/keys";
import { type StuckReasonShare, StuckReasonsCard } from "@/components/review/StuckReasonsCard";
import { type TraitRadar, TraitRadarChart } from "@/components/review/TraitRadarChart";
import { WeekSelector } from "@/components/review/WeekSelector";
import { cn } from "@/components/ui/cn";
import { useRetryFocus } from "@/components/ui/focus-handoff";
import { reviewApi } from "@/lib/api/endpoints";
import { type Achievement, enqueueAchievementUnlocks, replayAchievementUnlock } from "@/lib/achievements/queue";
import type { JourneyWeeklyReview } from "@/lib/journeys/review";
import { useRequests } from "@/lib/requests/hooks";

type WeeklyReview = {
  focus_trend: { daily_data: FocusTrendDay[]; peak_day: string | null };
  strategy_suggestions: StrategySuggestion[];
  trait_radar: TraitRadar;
  stuck_reasons: StuckReasonShare[];
  highlights: ReviewHighlight[];
  companion_sessions: CompanionSessionDigest[];
  achievements: Achievement[];
  total_focus_hours: number;
  tasks_defeated: number;
  new_achievements?: Achievement[];
};

function ReviewPageContent() {
  const t = useTranslations("ReviewPage");
  const { heading, onRetry } = useRetryFocus();
  const helper = useAiHelper();
  const [weekOffset, setWeekOffset] = useState(0);
  const [periodOffset, setPeriodOffset] = useState(0);
  const [review, setReview] = useState<WeeklyReview | null>(null);
  const [journeys, setJourneys] = useState<JourneyWeeklyReview | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [tab, setTab] = useState<"overview" | "journeys">("overview");
  // A new key for the strategy card at each review shown, so its ticks start from the review's.
  const [generation, setGeneration] = useState(0);
  const requests = useRequests();

  // The newest load is shown (another week calls off the one under way), and a load waits for the
  // strategies being applied.
  const load = useCallback(
    async (offset: number) => {
      setLoading(true);
      setError(null);
      const outcome = await requests.load(WEEKLY_REVIEW_KEY, async () => {
        const [weekly, journey] = await Promise.allSettled([reviewApi.getWeeklyReview(offset), reviewApi.getJourneyWeeklyReview(0)]);
        // The service hands out new unlocks once, so they are queued even from a reply a newer load replaces.
        const unlocked = weekly.status === "fulfilled" ? (weekly.value as unknown as WeeklyReview).new_achievements : undefined;
        if (unlocked?.length) enqueueAchievementUnlocks(unlocked);
        return { weekly, journey };
      });
      if (outcome.status === "cancelled") return;
      const weekly = outcome.status === "ok" ? outcome.value.weekly : { status: "rejected" as const, reason: outcome.error };
      if (weekly.status === "rejected") {
        console.error("Failed to load review data:", weekly.reason);
        setError(t("loadError"));
      } else if (outcome.status === "ok") {
        const { journey } = outcome.value;
        setReview(weekly.value as unknown as WeeklyReview);
        setGeneration((n) => n + 1);
        const journeyReview = journey.status === "fulfilled" ? (journey.value as unknown as JourneyWeeklyReview) : null;
        if (journey.status === "rejected") console.error("Failed to load journey review:", journey.reason);
        setJourneys(journeyReview);
        // Without journey data the journeys tab is gone: back to the overview.
        if (journeyReview?.has_data !== true) setTab("overview");
      }
      setLoading(false);
    },
    [t, requests],
  );

  useEffect(() => {
    // Started once the mount has committed, so a mount that strict mode takes back sends nothing.
    let live = true;
    void Promise.resolve().then(() => {
      if (live) void load(weekOffset);
    });
    return () => {
      live = false;
    };
  }, [load, weekOffset]);

  const hasJourneys = journeys?.has_data === true;
  const shownTab = hasJourneys ? tab : "overview";

  let content;
  if (loading) {
    content = (
      <p role="status" className="flex items-center justify-center gap-2 py-16 text-sm text-muted">
        <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
        {t("loading")}
      </p>
    );
  } else if (error) {
    content = (
      <div role="alert" className="grid justify-items-center gap-4 py-16 text-center">
        <p className="text-ink">{error}</p>
        <button
          type="button"
          onClick={(event) => onRetry(event, () => load(weekOffset))}
          className="rounded-xl bg-brand px-5 py-2 font-semibold text-on-brand hover:bg-brand-strong"
        >
          {t("retry")}
        </button>
      </div>
    );
  } else if (review) {
    content =
      shownTab === "journeys" && journeys ? (
        <JourneyReviewPanel data={journeys} period={periodOffset === 0 ? "week" : "month"} />
      ) : (
        <div className="grid grid-cols-[minmax(0,1fr)] gap-4 lg:grid-cols-2">
          <FocusTrendChart dailyData={review.focus_trend.daily_data} peakDay={review.focus_trend.peak_day} />
          <StrategySuggestionCard key={generation} suggestions={review.strategy_suggestions} onApply={() => void load(weekOffset)} />
          <TraitRadarChart data={review.trait_radar} />
          <StuckReasonsCard reasons={review.stuck_reasons} />
          <HighlightsCard highlights={review.highlights} />
          <CompanionSessionsCard sessions={review.companion_sessions} />
          <AchievementsCard
            achievements={review.achievements}
            totalFocusHours={review.total_focus_hours}
            tasksDefeated={review.tasks_defeated}
            newAchievementsCount={review.new_achievements?.length ?? 0}
            onSelectAchievement={replayAchievementUnlock}
          />
        </div>
      );
  }

  return (
    <AiHelperFrame activeKey="review" helper={helper}>
      <div className="mx-auto grid max-w-6xl grid-cols-[minmax(0,1fr)] gap-5">
        <header className="flex flex-wrap items-center justify-between gap-3">
          <h1 ref={heading} className="text-2xl font-bold text-ink">
            {t("title")}
          </h1>
          {shownTab === "overview" ? (
            <WeekSelector weekOffset={weekOffset} onChange={setWeekOffset} />
          ) : (
            <WeekSelector weekOffset={periodOffset} onChange={setPeriodOffset} variant="period" />
          )}
        </header>
        <div role="group" className="flex w-fit gap-1 rounded-2xl border border-line bg-surface p-1">
          {(hasJourneys ? (["overview", "journeys"] as const) : (["overview"] as const)).map((key) => (
            <button
              key={key}
              type="button"
              aria-pressed={shownTab === key}
              onClick={() => setTab(key)}
              className={cn("rounded-xl px-4 py-2 text-sm font-medium", shownTab === key ? "bg-brand text-on-brand" : "text-muted hover:text-ink")}
            >
              {t(`tabs.${key}`)}
            </button>
          ))}
        </div>
        {content}
      </div>
      <QuickTimerToast />
    </AiHelperFrame>
  );
}

export function ReviewPage() {
  return (
    <AuthGuard>
      <QuickTimerProvider>
        <ReviewPageContent />
      </QuickTimerProvider>
    </AuthGuard>
  );
}
