"use client";

import { Clock3, Layers, Play, Sparkles } from "lucide-react";
import { useTranslations } from "next-intl";
import type { ReactNode } from "react";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/Spinner";
import { heroDescriptionParts, heroTitle } from "@/components/today/today-rules";
import type { TimelineTask } from "@/lib/tasks/records";
import { errorText } from "@/lib/errors/error-text";
import { usePress } from "@/lib/requests/press";

// No backdrop blur: only the page's flat background lies beneath the card, which a blur leaves as it is,
// while the window's engine, without a GPU, would blur it again in software for every frame it draws.
const card = "rounded-3xl border border-line bg-surface p-5 shadow-[0_24px_60px_-32px_rgba(120,72,10,0.4)] sm:p-6";

export function HeroSkeleton() {
  return (
    <div className={cn(card, "grid gap-4")} aria-busy="true" data-testid="hero-skeleton">
      <div className="h-5 w-40 animate-pulse rounded-lg bg-black/10" />
      <div className="h-7 w-3/4 animate-pulse rounded-lg bg-black/10" />
      <div className="h-4 w-1/2 animate-pulse rounded-lg bg-black/5" />
      <div className="h-11 w-40 animate-pulse rounded-xl bg-black/10" />
    </div>
  );
}

export function HeroDefault({
  task,
  header,
  onStartFocus,
  onQuickStart,
  onBreakDown,
  onSnooze,
}: {
  task: TimelineTask;
  header: ReactNode;
  onStartFocus: () => void;
  onQuickStart: () => Promise<void> | void;
  onBreakDown: () => void;
  onSnooze: () => Promise<void> | void;
}) {
  const t = useTranslations("TodayPage");
  // Each acts once per press: a double-click or two Enters snooze the task once.
  const quickStart = usePress(async () => {
    await onQuickStart();
  });
  const snooze = usePress(async () => {
    await onSnooze();
  });
  const description = heroDescriptionParts(
    task,
    (title) => t("currentTaskLabel", { title }),
    (minutes) => t("estimatedMinutes", { minutes }),
  ).join(" · ");
  return (
    <section className={cn(card, "group relative grid gap-4")} aria-labelledby="hero-title">
      <div className="flex flex-wrap items-center justify-between gap-2">{header}</div>
      <div className="grid gap-1.5">
        <p className="text-xs font-semibold tracking-wide text-brand-deep uppercase">{t("hero.default.eyebrow")}</p>
        <h2 id="hero-title" className="text-2xl font-bold break-words text-ink">
          {heroTitle(task)}
        </h2>
        {description ? <p className="text-sm text-muted">{description}</p> : null}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <button
          type="button"
          onClick={onStartFocus}
          className="inline-flex items-center gap-2 rounded-xl bg-brand px-4 py-2.5 text-sm font-semibold text-on-brand shadow-sm transition hover:bg-brand-strong"
        >
          <Play className="h-4 w-4" aria-hidden />
          {t("hero.default.startFocus")}
        </button>
        <button
          type="button"
          {...quickStart.press()}
          className="inline-flex items-center gap-2 rounded-xl border border-brand/30 bg-brand/10 px-4 py-2.5 text-sm font-semibold text-brand-deep transition hover:bg-brand/20 aria-disabled:opacity-60"
        >
          {quickStart.pending ? <Spinner className="h-4 w-4" /> : <Sparkles className="h-4 w-4" aria-hidden />}
          {t("hero.default.aiQuickStart")}
        </button>
        <div className="ml-auto flex gap-1 opacity-100 transition sm:opacity-0 sm:group-focus-within:opacity-100 sm:group-hover:opacity-100">
          <button
            type="button"
            onClick={onBreakDown}
            className="inline-flex items-center gap-1 rounded-lg px-2 py-1.5 text-xs font-medium text-muted hover:bg-black/5 hover:text-ink"
          >
            <Layers className="h-3.5 w-3.5" aria-hidden />
            {t("hero.default.breakDown")}
          </button>
          <button
            type="button"
            {...snooze.press()}
            className="inline-flex items-center gap-1 rounded-lg px-2 py-1.5 text-xs font-medium text-muted hover:bg-black/5 hover:text-ink aria-disabled:opacity-60"
          >
            <Clock3 className="h-3.5 w-3.5" aria-hidden />
            {t("hero.default.snooze30")}
          </button>
        </div>
      </div>
    </section>
  );
}

export function HeroEmpty({ header }: { header: ReactNode }) {
  const t = useTranslations("TodayPage.hero.empty");
  return (
    <section className={cn(card, "grid gap-4")}>
      <div className="flex flex-wrap items-center justify-between gap-2">{header}</div>
      <div className="grid justify-items-center gap-2 py-4 text-center">
        <span className="text-4xl" aria-hidden>
          🎉
        </span>
        <h2 className="text-xl font-bold text-ink">{t("title")}</h2>
        <p className="text-sm text-muted">{t("description")}</p>
        <a href="/inbox" className="mt-2 rounded-xl bg-brand px-4 py-2.5 text-sm font-semibold text-on-brand transition hover:bg-brand-strong">
          {t("openInbox")}
        </a>
      </div>
    </section>
  );
}

export type StarterVoice = { control: ReactNode };

export function HeroStarter({
  header,
  text,
  onTextChange,
  error,
  onErrorChange,
  onSubmit,
  voice,
}: {
  header: ReactNode;
  text: string;
  onTextChange: (text: string) => void;
  error: string | null;
  onErrorChange: (error: string | null) => void;
  onSubmit: (text: string) => Promise<void>;
  voice?: StarterVoice | null;
}) {
  const t = useTranslations("TodayPage.hero.starter");
  const send = usePress(async () => {
    const trimmed = text.trim();
    if (!trimmed) {
      onErrorChange(t("emptyError"));
      return;
    }
    onErrorChange(null);
    try {
      await onSubmit(trimmed);
      onTextChange("");
    } catch (failure) {
      onErrorChange(errorText(failure, t("submitFailed")));
    }
  });
  return (
    <section className={cn(card, "grid gap-4")} aria-labelledby="starter-title">
      <div className="flex flex-wrap items-center justify-between gap-2">{header}</div>
      <h2 id="starter-title" className="text-xl font-bold text-ink sm:text-2xl">
        {t("title")}
      </h2>
      <form className="grid gap-3" {...send.form()}>
        <textarea
          value={text}
          onChange={(event) => onTextChange(event.target.value)}
          onKeyDown={(event) => {
            // Enter sends (Shift+Enter is a new line); a held Enter sends once.
            if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
              event.preventDefault();
              if (!event.repeat) event.currentTarget.form?.requestSubmit();
            }
          }}
          rows={4}
          maxLength={4000}
          aria-label={t("title")}
          placeholder={t("placeholder")}
          className="w-full resize-y rounded-2xl border border-line bg-field px-4 py-3 text-[15px] text-ink outline-none placeholder:text-muted/80 focus:border-brand focus:ring-2 focus:ring-brand/30"
        />
        {error ? (
          <p role="alert" className="text-sm text-danger">
            {error}
          </p>
        ) : null}
        <div className="flex flex-wrap items-center justify-end gap-2">
          {voice?.control}
          <button
            {...send.submit()}
            disabled={!text.trim()}
            className="inline-flex items-center gap-2 rounded-xl bg-brand px-4 py-2.5 text-sm font-semibold text-on-brand shadow-sm transition hover:bg-brand-strong disabled:opacity-50 aria-disabled:opacity-50"
          >
            {send.pending ? <Spinner className="h-4 w-4" /> : <Sparkles className="h-4 w-4" aria-hidden />}
            {t("submit")}
          </button>
        </div>
      </form>
    </section>
  );
}
