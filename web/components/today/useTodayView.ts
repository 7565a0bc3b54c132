"use client";

import { useRouter } from "next/navigation";
import { type Dispatch, useCallback, useEffect, useRef } from "react";
import { usePageRefreshFlag } from "@/components/tasks/usePageRefreshFlag";
import type { TaskView } from "@/components/today/today-rules";
import type { TodayAction } from "@/components/today/today-state";

// Which view the page shows lives in the URL (the entry is replaced, so back and forward do not see it).
// A refresh reloads what the view shows: the plain-text mode through its counter, else the timeline.
export function useTodayView({ view, dispatch, reloadTimeline }: { view: TaskView; dispatch: Dispatch<TodayAction>; reloadTimeline: () => Promise<void> }) {
  const router = useRouter();
  const setView = useCallback(
    (next: TaskView) => {
      const params = new URLSearchParams(typeof window === "undefined" ? "" : window.location.search);
      params.set("taskView", next);
      router.replace(`/today/?${params.toString()}`, { scroll: false });
    },
    [router],
  );

  const viewRef = useRef(view);
  const reloadTimelineRef = useRef(reloadTimeline);
  useEffect(() => {
    viewRef.current = view;
    reloadTimelineRef.current = reloadTimeline;
  }, [view, reloadTimeline]);

  const refresh = useCallback(() => {
    if (viewRef.current === "text") dispatch({ type: "textRefreshed" });
    else void reloadTimelineRef.current();
  }, [dispatch]);
  usePageRefreshFlag("today", refresh);

  // The timeline reloads when the plain-text mode hands back after saving (or when a save it started
  // ends after the hand-back), so it never shows the lists from before the edit.
  const textSavedUnseen = useRef(false);
  const onTextSaved = useCallback(() => {
    if (viewRef.current === "text") textSavedUnseen.current = true;
    else void reloadTimelineRef.current();
  }, []);
  useEffect(() => {
    if (view === "text" || !textSavedUnseen.current) return;
    textSavedUnseen.current = false;
    void reloadTimeline();
  }, [view, reloadTimeline]);

  return { setView, refresh, onTextSaved };
}
