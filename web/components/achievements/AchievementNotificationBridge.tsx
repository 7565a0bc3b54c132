"use client";

import { useLocale, useTranslations } from "next-intl";
import { useEffect, useRef } from "react";
import { ToastAction } from "@/components/ui/toast";
import { toast } from "@/components/ui/toast-store";
import { notificationApi } from "@/lib/api/endpoints";
import { achievementFromPayload, replayAchievementUnlock } from "@/lib/achievements/queue";
import { useAuth } from "@/lib/auth/AuthProvider";

// Larger events are not ours to parse: a notification with its achievement is a few kilobytes.
const MAX_EVENT_CHARS = 64 * 1024;

type StreamNotification = { id?: unknown; type?: unknown; message?: unknown; is_read?: unknown; payload?: unknown };

// Listens to the notification stream for unlocked achievements and offers each as a toast that opens its
// reveal. The stream is opened for the signed-in user and opened again when the user changes, so a
// sign-in inside the page starts it (a stream refused while signed out is closed by the browser for good).
export function AchievementNotificationBridge() {
  const t = useTranslations("AchievementNotificationBridge");
  const locale = useLocale();
  const { user } = useAuth();
  const userId = user?.id ?? null;
  const texts = useRef(t);
  useEffect(() => {
    texts.current = t;
  });

  useEffect(() => {
    if (!userId || typeof EventSource === "undefined") return;
    const source = new EventSource(notificationApi.getStreamUrl(), { withCredentials: true });
    const onNotification = (event: MessageEvent) => {
      const data = typeof event.data === "string" ? event.data : "";
      let note: StreamNotification;
      try {
        if (data.length > MAX_EVENT_CHARS) throw new Error("notification too large");
        note = JSON.parse(data) as StreamNotification;
      } catch (failure) {
        console.error("Failed to parse achievement notification:", failure);
        return;
      }
      if (typeof note !== "object" || note === null || note.type !== "achievement_unlocked") return;
      const payload = note.payload && typeof note.payload === "object" ? (note.payload as { achievement?: unknown }) : null;
      const achievement = achievementFromPayload(payload?.achievement);
      if (!achievement) return;
      const tr = texts.current;
      let opened = false;
      const open = () => {
        if (opened) return;
        opened = true;
        replayAchievementUnlock(achievement);
        if (note.is_read !== true && typeof note.id === "string") {
          notificationApi.markSingleRead(note.id).catch((failure) => console.error("Failed to mark achievement notification as read:", failure));
        }
        shown.dismiss();
      };
      const shown = toast({
        title: tr("title"),
        description: typeof note.message === "string" && note.message ? note.message : tr("description"),
        duration: 10_000,
        className: "cursor-pointer",
        onClick: open,
        action: (
          <ToastAction altText={tr("actionAlt")} onClick={open}>
            {tr("action")}
          </ToastAction>
        ),
      });
    };
    source.addEventListener("notification", onNotification as EventListener);
    return () => {
      source.removeEventListener("notification", onNotification as EventListener);
      source.close();
    };
  }, [userId, locale]);

  return null;
}
