"use client";

import * as Dialog from "@radix-ui/react-dialog";
import { Medal, X } from "lucide-react";
import { useTranslations } from "next-intl";
import { useEffect, useRef, useState } from "react";
import { accentStyles } from "@/components/achievements/accent-styles";
import { cn } from "@/components/ui/cn";
import { type Achievement, accentOf, unitKey, unlockKey } from "@/lib/achievements/queue";

type Mode = "new" | "replay";
type Props = { achievement: Achievement | null; mode?: Mode; open: boolean; remainingCount?: number; onClose: () => void };
type Shown = { achievement: Achievement; mode: Mode; remainingCount: number; closing: boolean };
type Phase = "enter" | "exit" | "idle";

const SWITCH_MS = 300;

export function AchievementUnlockOverlay({ achievement, mode = "new", open, remainingCount = 1, onClose }: Props) {
  const t = useTranslations("AchievementUnlockOverlay");
  const [shown, setShown] = useState<Shown | null>(() => (open && achievement ? { achievement, mode, remainingCount, closing: false } : null));
  const [phase, setPhase] = useState<Phase>(() => (open && achievement ? "enter" : "idle"));
  const switchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const enterTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const current = useRef(shown);
  useEffect(() => {
    current.current = shown;
  });

  useEffect(() => {
    const clearSwitch = () => {
      if (switchTimer.current) clearTimeout(switchTimer.current);
      switchTimer.current = null;
    };
    const shownNow = current.current;
    if (!open || !achievement) {
      if (shownNow && !shownNow.closing) {
        clearSwitch();
        setShown({ ...shownNow, closing: true });
        switchTimer.current = setTimeout(() => {
          setShown(null);
          setPhase("idle");
        }, SWITCH_MS);
      }
      return;
    }
    const next = { achievement, mode, remainingCount, closing: false };
    if (!shownNow || shownNow.closing) {
      clearSwitch();
      setShown(next);
      setPhase("enter");
      return;
    }
    if (unlockKey(shownNow.achievement) === unlockKey(achievement)) {
      if (shownNow.mode !== mode || shownNow.remainingCount !== remainingCount) setShown(next);
      return;
    }
    clearSwitch();
    setPhase("exit");
    switchTimer.current = setTimeout(() => {
      setShown(next);
      setPhase("enter");
    }, SWITCH_MS);
  }, [achievement, mode, open, remainingCount]);

  useEffect(() => {
    if (phase !== "enter") return;
    enterTimer.current = setTimeout(() => setPhase("idle"), SWITCH_MS);
    return () => {
      if (enterTimer.current) clearTimeout(enterTimer.current);
    };
  }, [phase, shown]);

  useEffect(
    () => () => {
      if (switchTimer.current) clearTimeout(switchTimer.current);
      if (enterTimer.current) clearTimeout(enterTimer.current);
    },
    [],
  );

  if (!shown || typeof document === "undefined") return null;
  const a = shown.achievement;
  const style = accentStyles[accentOf(a.accent_color)];
  const several = shown.remainingCount > 1;
  const replay = shown.mode === "replay";
  const key = unitKey(a.unit);
  const unit = key ? t(`units.${key}`) : (a.unit ?? "");
  const progress = a.progress ?? 0;
  const target = a.target ?? 0;
  const busy = phase === "exit" || shown.closing;

  // Above every layer of the interface (page dialogs, the attachment viewer at 1000); only the toasts
  // stand over it, so one raised during a reveal is seen before it expires. It is a modal layer of its
  // own, so a dialog open beneath it (which holds the rest of the window inert) neither takes its clicks
  // nor its focus, nor closes when the reveal is clicked. Escape and a click beside the panel do nothing.
  const stay = (event: Event) => event.preventDefault();
  return (
    <Dialog.Root open modal>
      <Dialog.Portal>
        <Dialog.Content asChild aria-describedby={undefined} onEscapeKeyDown={stay} onInteractOutside={stay}>
          <div
            className="fixed inset-0 z-[1100] flex items-center justify-center overflow-y-auto p-4 outline-none"
            // While closing the layer ignores the pointer (the modal layer would otherwise take it).
            style={shown.closing ? { pointerEvents: "none" } : undefined}
            data-testid="achievement-overlay"
            role="dialog"
            aria-modal="true"
          >
            <div
              aria-hidden
              className={cn("fixed inset-0 bg-black/70 backdrop-blur-md transition-opacity duration-300", shown.closing ? "opacity-0" : "opacity-100")}
            />
            <div aria-hidden className="pointer-events-none fixed inset-0 overflow-hidden">
              {[15, 50, 80].map((left, i) => (
                <span
                  key={left}
                  className="achievement-spark absolute bottom-0 h-2 w-2 rounded-full bg-white/70"
                  style={{ left: `${left}%`, animationDelay: `${i * 1.3}s` }}
                />
              ))}
            </div>
            <div
              className={cn(
                "relative my-auto w-full max-w-md transition-all duration-300",
                shown.closing
                  ? "scale-75 opacity-0"
                  : phase === "exit"
                    ? "-translate-x-16 opacity-0"
                    : phase === "enter"
                      ? "animate-[achievement-in_300ms_ease-out]"
                      : "",
              )}
            >
              <div aria-hidden className={cn("absolute -inset-6 rounded-[3rem] blur-3xl", style.halo)} />
              <div
                className={cn(
                  "relative grid justify-items-center gap-4 rounded-[2rem] border border-white/30 bg-gradient-to-b p-7 text-center shadow-2xl",
                  style.panel,
                )}
              >
                <span className={cn("absolute top-4 left-4 rounded-full px-2.5 py-0.5 text-xs font-semibold", style.chip)}>
                  {replay ? t("corner.replay") : t("corner.new")}
                </span>
                <button
                  type="button"
                  aria-label={t("closeAria")}
                  onClick={onClose}
                  className="absolute top-3 right-3 rounded-full p-2 text-muted hover:bg-black/5 hover:text-ink"
                >
                  <X className="h-4 w-4" aria-hidden />
                </button>
                <div className="relative mt-6">
                  <span className={cn("flex h-28 w-28 items-center justify-center rounded-full text-6xl shadow-xl ring-4 ring-white/70", style.badge)}>
                    {a.icon}
                  </span>
                  <Medal className="absolute -right-1 -bottom-1 h-8 w-8 rounded-full bg-white p-1 text-amber-500 shadow" aria-hidden />
                </div>
                <p className="text-xs font-semibold tracking-widest text-muted uppercase">{replay ? t("eyebrow.replay") : t("eyebrow.new")}</p>
                <Dialog.Title className="text-2xl font-bold text-ink" data-testid="achievement-title">
                  {a.title}
                </Dialog.Title>
                {a.description ? <p className="text-sm text-muted">{a.description}</p> : null}
                {a.celebration_message ? <p className="text-base font-medium text-ink">{a.celebration_message}</p> : null}
                <div className="flex flex-wrap justify-center gap-2 text-xs">
                  <span className={cn("rounded-full px-2.5 py-1 font-medium", style.chip)}>
                    {t("chips.completed", { value: `${progress}/${target}${unit}` })}
                  </span>
                  <span className="rounded-full bg-black/5 px-2.5 py-1 text-ink">{t("chips.target", { value: `${target}${unit}` })}</span>
                  <span className="rounded-full bg-black/5 px-2.5 py-1 text-ink">{t("chips.added")}</span>
                </div>
                <button
                  type="button"
                  disabled={busy}
                  onClick={onClose}
                  className={cn("mt-2 w-full rounded-2xl px-5 py-3 font-semibold text-white disabled:opacity-70", style.button)}
                >
                  {several ? t("button.next") : replay ? t("button.close") : t("button.claim")}
                </button>
                <p className="text-xs text-muted" data-testid="achievement-helper">
                  {several ? t("helper.more", { count: shown.remainingCount - 1 }) : replay ? t("helper.replay") : t("helper.new")}
                </p>
              </div>
            </div>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
