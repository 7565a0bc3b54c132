// The automatic start: resume a matching paused round, else start one when the target needs it. One
// automatic resume per round, spent as well by the user's own pause so that it holds; and one automatic
// start per target until a running round of it is seen: a service that keeps answering with another
// round must not make the page start over and over, yet a round that has run out may be followed by a
// new one.
import { type Dispatch, useCallback, useEffect, useRef } from "react";
import { type FocusAction, targetKey } from "@/components/focus/focus-state";
import { type ActiveFocusSession, type FocusTarget, hasTarget, needsNewSession, sessionMatchesTarget } from "@/lib/focus/rules";

type Options = {
  enabled: boolean;
  active: ActiveFocusSession | null;
  target: FocusTarget;
  starting: () => boolean;
  start: (goal: FocusTarget) => Promise<void>;
  resume: (id: string) => Promise<void>;
  dispatch: Dispatch<FocusAction>;
};

export function useAutoStart({ enabled, active, target, starting, start, resume, dispatch }: Options) {
  const autoStarted = useRef(new Set<string>());
  const autoResumed = useRef(new Set<string>());

  useEffect(() => {
    if (!enabled || !hasTarget(target) || starting()) return;
    const key = targetKey(target);
    const matching = active && sessionMatchesTarget(active, target) ? active : null;
    if (matching && matching.remaining_seconds > 0) autoStarted.current.delete(key);
    if (matching && matching.session.status === "paused" && !autoResumed.current.has(matching.session.id)) {
      autoResumed.current.add(matching.session.id);
      void resume(matching.session.id);
      return;
    }
    if (!needsNewSession(active, target)) return;
    if (autoStarted.current.has(key)) {
      dispatch({ type: "startFailed", key });
      return;
    }
    autoStarted.current.add(key);
    void start(target);
  }, [enabled, active, target, starting, start, resume, dispatch]);

  // The user paused this round: it is not resumed by itself.
  const pausedByUser = useCallback((id: string) => autoResumed.current.add(id), []);
  // A start the page sent itself counts as this target's automatic one.
  const startedFor = useCallback((goal: FocusTarget) => autoStarted.current.add(targetKey(goal)), []);
  return { pausedByUser, startedFor };
}
