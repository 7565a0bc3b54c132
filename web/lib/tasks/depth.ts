// Breakdown depth: a step (or substep) is shown when its `min_density` is at most the depth in force.
// Changing the depth only changes what is shown; no step is ever dropped from the record.

type DensityFields = { min_density?: number | null };

export const isStepShownAtDensity = (step: DensityFields, density: number): boolean => (step.min_density ?? 0) <= density;

export const stepsShownAtDensity = <T extends DensityFields>(steps: readonly T[], density: number): T[] =>
  steps.filter((step) => isStepShownAtDensity(step, density));
