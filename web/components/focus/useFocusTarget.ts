// The step the page works on and what the address says about it before the service answers (its titles,
// its estimate, how the user came in). A change of the address to the same step keeps the target as it
// is, so the automatic start does not run again for it; moving on to the next step pins the new one
// before the address follows.
import { type ReactNode, useCallback, useRef, useState } from "react";
import { type QueryReader, useQuery } from "@/components/auth/QueryProbe";
import { targetKey } from "@/components/focus/focus-state";
import { type FocusTarget, readFocusQuery } from "@/lib/focus/rules";

export type FocusPreview = { entry: string | null; taskTitle: string | null; stepTitle: string | null; estimatedMinutes: number | null };

const NO_TARGET: FocusTarget = { taskId: null, stepId: null };
const NO_PREVIEW: FocusPreview = { entry: null, taskTitle: null, stepTitle: null, estimatedMinutes: null };

export function useFocusTarget(): {
  target: FocusTarget;
  preview: FocusPreview;
  queryKnown: boolean;
  queryProbe: ReactNode;
  pin: (goal: FocusTarget) => void;
} {
  const [target, setTarget] = useState<FocusTarget>(NO_TARGET);
  const [preview, setPreview] = useState<FocusPreview>(NO_PREVIEW);
  const lastQueryTarget = useRef<string | null>(null);
  const onQuery = useCallback((query: QueryReader) => {
    const read = readFocusQuery(query);
    setPreview({ entry: read.entry, taskTitle: read.taskTitle, stepTitle: read.stepTitle, estimatedMinutes: read.estimatedMinutes });
    const key = targetKey(read.target);
    if (key !== lastQueryTarget.current) {
      lastQueryTarget.current = key;
      setTarget(read.target);
    }
  }, []);
  const [query, queryProbe] = useQuery(onQuery);
  const pin = useCallback((goal: FocusTarget) => {
    lastQueryTarget.current = targetKey(goal);
    setTarget(goal);
  }, []);
  return { target, preview, queryKnown: query !== null, queryProbe, pin };
}
