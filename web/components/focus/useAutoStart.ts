// The automatic start, once per visit and target: the first time the page knows the round the service
// has, it resumes a matching paused round or starts one when the target needs it, and that is all. What
// is spent is kept in the page's state (focus-state's `autoSpent`), not in a ref, so strict mode's
// rehearsal and late replies cannot make it run again: a reply that finds no round after the user
// paused, finished the step or left it never starts a new one.
import { type Dispatch, useCallback, useEffect } from "react";
import { type FocusAction, targetKey } from "@/components/focus/focus-state";
import { type ActiveFocusSession, type FocusTarget, hasTarget, needsNewSession, sessionMatchesTarget } from "@/lib/focus/rules";

type Options = {
  enabled: boolean;
  active: ActiveFocusSession | null;
  target: FocusTarget;
  autoSpent: readonly string[];
  starting: () => boolean;
  start: (goal: FocusTarget) => Promise<void>;
  resume: (id: string) => Promise<void>;
  dispatch: Dispatch<FocusAction>;
};

export function useAutoStart({ enabled, active, target, autoSpent, starting, start, resume, dispatch }: Options) {
  const key = targetKey(target);
  const spent = autoSpent.includes(key);
  useEffect(() => {
    if (!enabled || !hasTarget(target) || spent) return;
    // Acted on once the effect has committed: a run that strict mode takes back does nothing.
    let live = true;
    void Promise.resolve().then(() => {
      if (!live || starting()) return;
      dispatch({ type: "autoSpent", key });
      const matching = active && sessionMatchesTarget(active, target) ? active : null;
      if (matching && matching.session.status === "paused") void resume(matching.session.id);
      else if (needsNewSession(active, target)) void start(target);
    });
    return () => {
      live = false;
    };
  }, [enabled, spent, key, active, target, starting, start, resume, dispatch]);

  // A round the user paused, finished or started himself is not started or resumed by the page.
  const spend = useCallback((goal: FocusTarget) => dispatch({ type: "autoSpent", key: targetKey(goal) }), [dispatch]);
  return { spend };
}
