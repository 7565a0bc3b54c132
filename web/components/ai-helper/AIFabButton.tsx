"use client";

import { Sparkles } from "lucide-react";
import { useTranslations } from "next-intl";
import { type KeyboardEvent, type PointerEvent, useEffect, useRef } from "react";
import type { AiHelperTab } from "@/lib/ai-helper/types";

type Props = {
  id?: string;
  className?: string;
  showDesktopTooltip?: boolean;
  longPressMs?: number;
  doubleClickMs?: number;
  onAction: (tab: AiHelperTab) => void;
};

// One button, three gestures: a click opens the chat, a double click the capture, a long press the timer.
export function AIFabButton({ id, className, showDesktopTooltip = false, longPressMs = 600, doubleClickMs = 250, onAction }: Props) {
  const t = useTranslations("AIFabButton");
  const pressTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clickTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clicks = useRef(0);
  const longPressed = useRef(false);
  // Only a release that follows a press on this button counts as a click.
  const pressed = useRef(false);
  const action = useRef(onAction);
  useEffect(() => {
    action.current = onAction;
  }, [onAction]);

  const clearPress = () => {
    if (pressTimer.current) clearTimeout(pressTimer.current);
    pressTimer.current = null;
  };
  const clearClick = () => {
    if (clickTimer.current) clearTimeout(clickTimer.current);
    clickTimer.current = null;
  };
  useEffect(
    () => () => {
      clearPress();
      clearClick();
    },
    [],
  );

  const onPointerDown = (event: PointerEvent<HTMLButtonElement>) => {
    if (event.pointerType === "touch") event.preventDefault();
    longPressed.current = false;
    pressed.current = true;
    clearPress();
    pressTimer.current = setTimeout(() => {
      pressTimer.current = null;
      longPressed.current = true;
      clicks.current = 0;
      clearClick();
      action.current("timer");
    }, longPressMs);
  };

  const onPointerUp = () => {
    clearPress();
    if (!pressed.current) return;
    pressed.current = false;
    if (longPressed.current) return;
    clicks.current += 1;
    clearClick();
    clickTimer.current = setTimeout(() => {
      clickTimer.current = null;
      const count = clicks.current;
      clicks.current = 0;
      action.current(count >= 2 ? "capture" : "chat");
    }, doubleClickMs);
  };

  const cancelPress = () => {
    clearPress();
    pressed.current = false;
  };

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      action.current("chat");
    }
  };

  return (
    <span className={className}>
      <span className="group relative inline-flex">
        <button
          id={id}
          type="button"
          aria-label={t("label")}
          aria-haspopup="dialog"
          onPointerDown={onPointerDown}
          onPointerUp={onPointerUp}
          onPointerCancel={cancelPress}
          onPointerLeave={cancelPress}
          onContextMenu={(event) => event.preventDefault()}
          onKeyDown={onKeyDown}
          className="flex h-14 w-14 touch-none select-none items-center justify-center rounded-full bg-brand text-on-brand shadow-[0_12px_28px_-10px_rgba(217,119,6,0.9)] transition hover:bg-brand-strong focus-visible:outline-none focus-visible:ring-4 focus-visible:ring-brand/30"
        >
          <Sparkles className="h-6 w-6" aria-hidden />
        </button>
        {showDesktopTooltip ? (
          <span
            role="tooltip"
            className="pointer-events-none absolute bottom-full right-0 mb-3 hidden w-56 rounded-xl border border-line bg-surface-strong p-3 text-xs text-ink opacity-0 shadow-lg transition group-hover:opacity-100 md:block"
          >
            <span className="block">{t("tooltip.chat")}</span>
            <span className="block">{t("tooltip.capture")}</span>
            <span className="block">{t("tooltip.timer")}</span>
          </span>
        ) : null}
      </span>
    </span>
  );
}
