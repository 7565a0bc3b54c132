// A silent reload of the day keeps what did not change as the same objects, so unchanged rows do not redraw.
import type { DaySectionsView } from "@/lib/tasks/day-records";
import type { Task, TaskStep, TaskSubstep } from "@/lib/tasks/records";

function sameSteps<T extends { id: string; updated_at?: string }>(previous: readonly T[] | undefined, next: T[], keep: (a: T, b: T) => T): T[] {
  const byId = new Map((previous ?? []).map((item) => [item.id, item]));
  return next.map((item) => {
    const old = byId.get(item.id);
    return old ? keep(old, item) : item;
  });
}

const keepSubstep = (old: TaskSubstep, next: TaskSubstep) =>
  (old as { updated_at?: string }).updated_at === (next as { updated_at?: string }).updated_at ? old : next;

function keepStep(old: TaskStep, next: TaskStep): TaskStep {
  const substeps = sameSteps(old.substeps as TaskSubstep[], (next.substeps ?? []) as TaskSubstep[], keepSubstep);
  const unchanged = old.updated_at === next.updated_at && (old.substeps?.length ?? 0) === substeps.length && substeps.every((s, i) => s === old.substeps?.[i]);
  return unchanged ? old : { ...next, substeps };
}

function keepTask(old: Task, next: Task): Task {
  const steps = sameSteps(old.steps, next.steps ?? [], keepStep);
  const unchanged = old.updated_at === next.updated_at && old.steps.length === steps.length && steps.every((s, i) => s === old.steps[i]);
  return unchanged ? old : { ...next, steps };
}

// Tasks, steps and substeps whose `updated_at` did not move stay the same objects.
export function mergeDaySections(previous: DaySectionsView | null, next: DaySectionsView): DaySectionsView {
  if (!previous) return next;
  return {
    ...next,
    today: sameSteps(previous.today, next.today ?? [], keepTask),
    tomorrow: sameSteps(previous.tomorrow, next.tomorrow ?? [], keepTask),
  };
}
