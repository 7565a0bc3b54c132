"use client";

import { useTranslations } from "next-intl";
import { useEffect, useRef, useState } from "react";
import { cn } from "@/components/ui/cn";
import { FLOW_SOUND, MILESTONE_SOUND, playSound } from "@/components/onboarding/milestone-sounds";

const STREAK_COUNT = 8;
const FIRST_DELAY_MS = 300;
const STREAK_GAP_MS = 130;
const PULSE_MS = 2000;
const REWARD_AMOUNT = 8;

type Streak = {
  id: number;
  path: string;
  length: number;
  width: number;
  duration: number;
  hues: [number, number, number];
  arrive: () => void;
};

function randomIn(min: number, max: number) {
  return min + Math.random() * (max - min);
}

function prefersReducedMotion(): boolean {
  return typeof window !== "undefined" && window.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;
}

// One streak from a random point above the card to the badge, as a cubic curve.
function makeStreak(id: number, target: DOMRect, card: DOMRect | null, arrive: () => void): Streak {
  const r = Math.random();
  const top = card ? card.top : target.top;
  const sx = randomIn(card?.left ?? 0, card?.right ?? window.innerWidth);
  const sy = Math.max(0, top - randomIn(40, 160));
  const ex = target.left + target.width / 2;
  const ey = target.top + target.height / 2;
  const c1x = sx + randomIn(-120, 120);
  const c1y = sy + randomIn(40, 160);
  const c2x = ex + randomIn(-140, 140);
  const c2y = ey - randomIn(60, 200);
  const path = `M ${sx} ${sy} C ${c1x} ${c1y}, ${c2x} ${c2y}, ${ex} ${ey}`;
  const chord = Math.hypot(ex - sx, ey - sy) + Math.hypot(c1x - sx, c1y - sy) / 2 + Math.hypot(ex - c2x, ey - c2y) / 2;
  return {
    id,
    path,
    length: Math.min(180, Math.max(70, chord * 0.18)),
    width: 2.5 + 2.8 * r,
    duration: 820 + 260 * Math.random(),
    hues: [randomIn(220, 290), randomIn(16, 46), randomIn(285, 330)],
    arrive,
  };
}

function StreakPath({ streak, onArrive }: { streak: Streak; onArrive: () => void }) {
  const ref = useRef<SVGPathElement>(null);
  const glowRef = useRef<SVGPathElement>(null);
  const arrived = useRef(onArrive);
  useEffect(() => {
    arrived.current = onArrive;
  });
  useEffect(() => {
    const main = ref.current;
    const glow = glowRef.current;
    if (!main || !glow) return;
    const total = main.getTotalLength();
    const dash = streak.length;
    const frames: Keyframe[] = [
      { strokeDashoffset: dash, opacity: 0, offset: 0 },
      { opacity: 1, offset: 0.12 },
      { opacity: 1, offset: 0.85 },
      { strokeDashoffset: -total, opacity: 0, offset: 1 },
    ];
    const options: KeyframeAnimationOptions = { duration: streak.duration, easing: "cubic-bezier(0.25, 1, 0.5, 1)", fill: "forwards" };
    for (const el of [main, glow]) {
      el.style.strokeDasharray = `${dash} ${total + dash}`;
    }
    const animation = main.animate(frames, options);
    const glowAnimation = glow.animate(frames, options);
    animation.onfinish = () => arrived.current();
    return () => {
      animation.cancel();
      glowAnimation.cancel();
    };
  }, [streak]);
  const gradient = `streak-${streak.id}`;
  return (
    <g>
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0%" stopColor={`hsl(${streak.hues[0]} 90% 65%)`} />
          <stop offset="33%" stopColor="#ffffff" />
          <stop offset="66%" stopColor={`hsl(${streak.hues[1]} 95% 60%)`} />
          <stop offset="100%" stopColor={`hsl(${streak.hues[2]} 90% 65%)`} />
        </linearGradient>
      </defs>
      <path
        ref={glowRef}
        d={streak.path}
        fill="none"
        stroke={`url(#${gradient})`}
        strokeWidth={3.2 * streak.width}
        strokeLinecap="round"
        opacity={0.55}
        filter="url(#streak-glow)"
      />
      <path ref={ref} d={streak.path} fill="none" stroke={`url(#${gradient})`} strokeWidth={streak.width} strokeLinecap="round" />
    </g>
  );
}

// The first-milestone badge; while active, eight light streaks fly into it and it pulses when the last arrives.
export function Milestone({ active, cardRef }: { active: boolean; cardRef: React.RefObject<HTMLElement | null> }) {
  const t = useTranslations("Onboarding");
  const badge = useRef<HTMLButtonElement>(null);
  const [streaks, setStreaks] = useState<Streak[]>([]);
  const [pulsing, setPulsing] = useState(false);
  const [open, setOpen] = useState(false);
  const arrivedCount = useRef(0);

  useEffect(() => {
    if (!active) return;
    const timers: number[] = [];
    arrivedCount.current = 0;
    const reduced = prefersReducedMotion();
    const arrive = () => {
      arrivedCount.current += 1;
      if (arrivedCount.current !== STREAK_COUNT) return;
      playSound(MILESTONE_SOUND);
      setPulsing(true);
      timers.push(window.setTimeout(() => setPulsing(false), PULSE_MS));
    };
    for (let i = 0; i < STREAK_COUNT; i += 1) {
      timers.push(
        window.setTimeout(
          () => {
            playSound(FLOW_SOUND, 0.05);
            const target = badge.current?.getBoundingClientRect();
            if (reduced || !target) {
              arrive();
              return;
            }
            const streak = makeStreak(i, target, cardRef.current?.getBoundingClientRect() ?? null, arrive);
            setStreaks((list) => [...list, streak]);
          },
          FIRST_DELAY_MS + i * STREAK_GAP_MS,
        ),
      );
    }
    return () => {
      timers.forEach((id) => window.clearTimeout(id));
      setStreaks([]);
      setPulsing(false);
    };
  }, [active, cardRef]);

  return (
    <div className="relative flex flex-col items-center">
      {/* Named by the number it shows and then what that means, so a spoken "1" finds it too. */}
      <button
        ref={badge}
        type="button"
        aria-expanded={open}
        data-testid="milestone-badge"
        onMouseEnter={() => setOpen(true)}
        onMouseLeave={() => setOpen(false)}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        onTouchStart={() => setOpen((v) => !v)}
        className={cn(
          "flex h-16 w-16 items-center justify-center rounded-full bg-gradient-to-br from-amber-300 to-brand-strong text-2xl font-bold text-on-brand shadow-[0_10px_30px_-8px_rgba(217,119,6,0.8)] transition-transform",
          pulsing && "scale-110 animate-pulse",
        )}
      >
        1<span className="sr-only"> {t("demo.milestone.title")}</span>
      </button>
      {open ? (
        <div role="tooltip" className="absolute top-full z-10 mt-3 w-64 rounded-2xl border border-line bg-surface-strong p-4 text-center shadow-xl">
          <p className="font-semibold text-ink">{t("demo.milestone.title")}</p>
          <p className="mt-1 text-sm text-muted">{t("demo.milestone.description")}</p>
          <p className="mt-2 text-sm font-semibold text-brand-deep">{t("demo.milestone.reward", { rewardAmount: REWARD_AMOUNT })}</p>
        </div>
      ) : null}
      {streaks.length > 0 ? (
        <svg aria-hidden className="pointer-events-none fixed inset-0 z-50 h-full w-full" data-testid="milestone-streaks">
          <defs>
            <filter id="streak-glow" x="-50%" y="-50%" width="200%" height="200%">
              <feGaussianBlur stdDeviation={6} />
            </filter>
          </defs>
          {streaks.map((streak) => (
            <StreakPath key={streak.id} streak={streak} onArrive={streak.arrive} />
          ))}
        </svg>
      ) : null}
    </div>
  );
}
