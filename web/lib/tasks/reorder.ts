// A drop among the steps shown at the current depth: hidden steps keep their positions, and the shown
// positions are filled, in turn, by the shown steps in their new order.
type Ordered = { id: string; order: number };

export type StepMove = { id: string; order: number };

// The steps whose position changes, with their new position (counted from 0); null when the drop is
// ignored (fewer than two ids, or an id that names no step); an empty list when nothing moves.
export function planStepReorder(steps: readonly Ordered[], shownIdsInNewOrder: readonly string[]): StepMove[] | null {
  if (shownIdsInNewOrder.length < 2) return null;
  const sorted = [...steps].sort((a, b) => a.order - b.order);
  const byId = new Map(sorted.map((s) => [s.id, s]));
  if (shownIdsInNewOrder.some((id) => !byId.has(id))) return null;
  const given = new Set(shownIdsInNewOrder);
  let next = 0;
  const result = sorted.map((step) => (given.has(step.id) ? byId.get(shownIdsInNewOrder[next++])! : step));
  return result.flatMap((step, position) => (step.order === position ? [] : [{ id: step.id, order: position }]));
}

// The steps in their planned order, for showing the drop at once.
export function applyStepMoves<T extends Ordered>(steps: readonly T[], moves: readonly StepMove[]): T[] {
  const moved = new Map(moves.map((m) => [m.id, m.order]));
  return steps.map((s) => (moved.has(s.id) ? { ...s, order: moved.get(s.id)! } : s)).sort((a, b) => a.order - b.order);
}
