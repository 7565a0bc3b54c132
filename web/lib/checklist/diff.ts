// Turning an edited checklist into one batch of tree operations against the snapshot it was made on.
import { commonSubsequencePairs } from "@/lib/checklist/common-subsequence";
import { buildMatchableTaskTextTreeInSlices, normalizeTaskTitle, parseTaskTextInSlices, validateTaskTextInSlices } from "@/lib/checklist/parse";
import type { TaskTextDiagnostic, TaskTextDocument, TaskTextHeaderLabels, TaskTextNode, TaskTextTree } from "@/lib/checklist/types";
import type { BatchTreeMutateRequest, TreeMutation } from "@/lib/tasks/day-records";
import { drain, type Slices } from "@/lib/slices/slices";

export type MatchedTaskTextNode = Omit<TaskTextNode, "children"> & {
  matchedBaseId: string | null;
  resolvedRef: string | null;
  children: MatchedTaskTextNode[];
};

export type MatchCollector = { createdRoots: MatchedTaskTextNode[]; deletedRoots: TaskTextNode[] };

export type TreeMutationBuild = {
  draftDocument: TaskTextDocument;
  draftTree: TaskTextTree;
  request: BatchTreeMutateRequest;
  isEmpty: boolean;
  validationDiagnostics: TaskTextDiagnostic[];
  validationErrors: string[];
};

const comparisonKey = (node: TaskTextNode) => `${node.kind}\u0000${normalizeTaskTitle(node.title)}`;

function adopt(draft: MatchedTaskTextNode, base: TaskTextNode) {
  draft.matchedBaseId = base.id;
  draft.resolvedRef = base.id;
}

// One level: common subsequence by kind and title, the rest paired by position, then each pair's children.
export function matchTaskTextNodes(baseNodes: readonly TaskTextNode[], draftNodes: readonly MatchedTaskTextNode[], collector: MatchCollector): void {
  if (baseNodes.length === 0 && draftNodes.length === 0) return;
  const baseKeys = baseNodes.map(comparisonKey);
  const draftKeys = draftNodes.map(comparisonKey);
  let same = baseKeys.length === draftKeys.length;
  for (let i = 0; same && i < baseKeys.length; i++) same = baseKeys[i] === draftKeys[i];
  const pairs = same ? [] : commonSubsequencePairs(baseKeys, draftKeys);
  if (same || (pairs.length === baseNodes.length && pairs.length === draftNodes.length)) {
    // Every node kept its place: the pairs are position for position and nothing is left over.
    for (let i = 0; i < baseNodes.length; i++) {
      adopt(draftNodes[i], baseNodes[i]);
      matchTaskTextNodes(baseNodes[i].children, draftNodes[i].children, collector);
    }
    return;
  }
  const baseTaken = new Uint8Array(baseNodes.length);
  const draftTaken = new Uint8Array(draftNodes.length);
  for (const [b, d] of pairs) {
    baseTaken[b] = 1;
    draftTaken[d] = 1;
  }
  const baseLeft = baseNodes.filter((_, i) => !baseTaken[i]);
  const draftLeftIndex = draftNodes.map((_, i) => i).filter((i) => !draftTaken[i]);
  const baseLeftIndex = baseNodes.map((_, i) => i).filter((i) => !baseTaken[i]);
  const positional = Math.min(baseLeft.length, draftLeftIndex.length);
  for (let p = 0; p < positional; p++) {
    pairs.push([baseLeftIndex[p], draftLeftIndex[p]]);
    baseTaken[baseLeftIndex[p]] = 1;
    draftTaken[draftLeftIndex[p]] = 1;
  }
  pairs.sort((x, y) => x[1] - y[1]);
  for (const [b, d] of pairs) {
    adopt(draftNodes[d], baseNodes[b]);
    matchTaskTextNodes(baseNodes[b].children, draftNodes[d].children, collector);
  }
  baseNodes.forEach((node, i) => {
    if (!baseTaken[i]) collector.deletedRoots.push(node);
  });
  draftNodes.forEach((node, i) => {
    if (!draftTaken[i]) collector.createdRoots.push(node);
  });
}

// Kind, normalised title and the children's signatures in order; box state and time are left out.
function signatureOf(node: TaskTextNode, cache: Map<TaskTextNode, string>): string {
  let signature = cache.get(node);
  if (signature === undefined) {
    signature = `${comparisonKey(node)}\u0001${node.children.map((c) => signatureOf(c, cache)).join("\u0002")}\u0003`;
    cache.set(node, signature);
  }
  return signature;
}

// Nodes handled between two cuts of the sliced comparison.
const NODES_A_CUT = 128;

// Nodes in pre-order, collected into one list (a generator per node cost more than the walk itself).
function preOrder<T extends { children: T[] }>(nodes: readonly T[], out: T[] = []): T[] {
  for (const node of nodes) {
    out.push(node);
    preOrder(node.children, out);
  }
  return out;
}

// Draft nodes by their key, to find a node's parent through its parentId: every draft node has its
// line's key and no id, so the keys are unique. (A map keyed by the node objects themselves costs an
// identity hash per node.)
function nodesByKey(tree: TaskTextTree): Map<string, MatchedTaskTextNode> {
  const byKey = new Map<string, MatchedTaskTextNode>();
  for (const section of tree.sections) for (const node of preOrder(section.nodes)) byKey.set(node.key, node as MatchedTaskTextNode);
  return byKey;
}

function sameNodes(base: readonly TaskTextNode[], draft: readonly TaskTextNode[]): boolean {
  if (base.length !== draft.length) return false;
  return base.every((node, i) => {
    const other = draft[i];
    return (
      node.kind === other.kind &&
      node.title === other.title &&
      node.checked === other.checked &&
      node.scheduledTime === other.scheduledTime &&
      sameNodes(node.children, other.children)
    );
  });
}

function sameTrees(base: TaskTextTree, draft: TaskTextTree): boolean {
  return (
    base.sections.length === draft.sections.length &&
    base.sections.every((section, i) => section.key === draft.sections[i].key && sameNodes(section.nodes, draft.sections[i].nodes))
  );
}

// `draft` is the edited text, or its parse when the caller has one already (a save parses the draft once).
export function buildTreeMutationRequest(
  baseDocument: TaskTextDocument,
  draft: string | TaskTextDocument,
  labels: Partial<TaskTextHeaderLabels> | null | undefined,
  baseSnapshotAt: string,
  timezone: string,
): TreeMutationBuild {
  return drain(buildTreeMutationRequestInSlices(baseDocument, draft, labels, baseSnapshotAt, timezone));
}

// The same, cut between its stages and every NODES_A_CUT nodes, to be run in slices: on a long day the
// comparison takes longer than a frame.
export function* buildTreeMutationRequestInSlices(
  baseDocument: TaskTextDocument,
  draft: string | TaskTextDocument,
  labels: Partial<TaskTextHeaderLabels> | null | undefined,
  baseSnapshotAt: string,
  timezone: string,
): Slices<TreeMutationBuild> {
  const draftDocument = typeof draft === "string" ? yield* parseTaskTextInSlices(draft, labels) : draft;
  const baseTree = yield* buildMatchableTaskTextTreeInSlices(baseDocument);
  const draftTree = yield* buildMatchableTaskTextTreeInSlices(draftDocument);
  const validationDiagnostics = yield* validateTaskTextInSlices(draftDocument, draftTree);
  const validationErrors = validationDiagnostics.map((d) => `line:${d.lineNumber}:${d.code}`);
  const operations: TreeMutation[] = [];
  const result = (): TreeMutationBuild => ({
    draftDocument,
    draftTree,
    request: { base_snapshot_at: baseSnapshotAt, timezone, operations },
    isEmpty: operations.length === 0,
    validationDiagnostics,
    validationErrors,
  });

  // Only blank lines or spaces between the lines differ: the service would store what it has, and its
  // reply would take away the blank line the user just opened to type in.
  if (draftDocument.text === baseDocument.text || sameTrees(baseTree, draftTree)) return result();
  yield;

  const draftByKey = nodesByKey(draftTree);
  const parentOf = (node: TaskTextNode): MatchedTaskTextNode | null => (node.parentId === null ? null : (draftByKey.get(node.parentId) ?? null));

  const collector: MatchCollector = { createdRoots: [], deletedRoots: [] };
  // A day whose header is gone from the draft: its lines now stand under the other header, so that
  // header's lines are compared with the tasks of both days in text order. Its tasks are kept, renamed
  // or ticked where they are found, never sent again as new copies beside the originals; those not found
  // are left as they are rather than deleted, since a lost header is more likely an accident than a wish.
  const draftKeys = new Set(draftTree.sections.map((s) => s.key));
  const headerless = new Set<TaskTextNode>();
  for (const section of baseTree.sections) if (!draftKeys.has(section.key)) for (const node of section.nodes) headerless.add(node);
  for (const section of draftTree.sections) {
    const roots = baseTree.sections.filter((s) => s.key === section.key || headerless.has(s.nodes[0])).flatMap((s) => s.nodes);
    matchTaskTextNodes(roots, section.nodes as MatchedTaskTextNode[], collector);
    yield;
  }
  // Without any header left, every line is outside a day and the draft is not saved.
  if (!draftTree.sections.length) for (const node of headerless) collector.deletedRoots.push(node);

  const baseNodeById = new Map<string, TaskTextNode>();
  let handled = 0;
  for (const section of baseTree.sections) {
    for (const node of preOrder(section.nodes)) {
      if (++handled % NODES_A_CUT === 0) yield;
      if (node.id) baseNodeById.set(node.id, node);
    }
  }

  // Moves: a new subtree that equals exactly one removed subtree is that subtree, moved.
  const signatures = new Map<TaskTextNode, string>();
  const deletedBySignature = new Map<string, TaskTextNode[]>();
  for (const node of collector.deletedRoots) {
    const signature = signatureOf(node, signatures);
    const list = deletedBySignature.get(signature);
    if (list) list.push(node);
    else deletedBySignature.set(signature, [node]);
  }
  const taken = new Set<TaskTextNode>();
  const created: MatchedTaskTextNode[] = [];
  for (const node of collector.createdRoots) {
    const candidates = (deletedBySignature.get(signatureOf(node, signatures)) ?? []).filter((c) => !taken.has(c));
    if (candidates.length === 1) {
      const [moved] = candidates;
      taken.add(moved);
      adopt(node, moved);
      matchTaskTextNodes(moved.children, node.children, collector);
    } else created.push(node);
  }
  const deleted = collector.deletedRoots.filter((node) => !taken.has(node) && !headerless.has(node));

  let taskCounter = 0;
  let stepCounter = 0;
  for (const node of preOrder(created)) {
    if (node.resolvedRef) continue;
    node.resolvedRef = node.kind === "task" ? `tmp-task-${++taskCounter}` : `tmp-step-${++stepCounter}`;
  }

  const taskOf = (node: TaskTextNode): MatchedTaskTextNode | null => {
    let current: TaskTextNode | null = node;
    while (current && current.kind !== "task") current = parentOf(current);
    return current as MatchedTaskTextNode | null;
  };
  const parentStepRef = (node: TaskTextNode): string | null => {
    const parent = parentOf(node);
    return parent && parent.kind !== "task" ? parent.resolvedRef : null;
  };
  // A step outside any task draws "orphan-step", which blocks the save; its reference stays empty.
  const taskRefOf = (node: TaskTextNode) => (taskOf(node)?.resolvedRef ?? null) as string;

  for (const node of preOrder(created)) {
    const ref = node.resolvedRef as string;
    if (node.kind === "task") {
      operations.push({
        type: "create_task",
        client_temp_id: ref,
        bucket: node.sectionKey,
        title: node.title,
        is_completed: node.checked,
        scheduled_time: node.scheduledTime ?? null,
      });
    } else {
      operations.push({
        type: "create_step",
        client_temp_id: ref,
        task_ref: taskRefOf(node),
        parent_step_ref: parentStepRef(node),
        title: node.title,
        is_completed: node.checked,
      });
    }
  }

  for (const node of deleted) {
    if (!node.id) continue;
    operations.push(node.kind === "task" ? { type: "delete_task", task_ref: node.id } : { type: "delete_step", step_ref: node.id });
  }

  for (const section of draftTree.sections) {
    for (const node of preOrder(section.nodes as MatchedTaskTextNode[])) {
      if (++handled % NODES_A_CUT === 0) yield;
      const baseId = node.matchedBaseId;
      if (!baseId) continue;
      if (node.kind === "task") {
        operations.push({ type: "update_task", task_ref: baseId, title: node.title, is_completed: node.checked, scheduled_time: node.scheduledTime ?? null });
        continue;
      }
      operations.push({ type: "update_step", step_ref: baseId, title: node.title, is_completed: node.checked });
      const base = baseNodeById.get(baseId);
      const baseParent = base?.parentId ? baseNodeById.get(base.parentId) : undefined;
      const baseParentStep = baseParent && baseParent.kind !== "task" ? baseParent.id : null;
      const taskRef = taskRefOf(node);
      const parentRef = parentStepRef(node);
      if ((base?.taskId ?? null) !== taskRef || baseParentStep !== parentRef) {
        operations.push({ type: "move_step", step_ref: baseId, task_ref: taskRef, parent_step_ref: parentRef });
      }
    }
  }

  for (const section of draftTree.sections) {
    const refs = (section.nodes as MatchedTaskTextNode[]).map((n) => n.resolvedRef).filter((r): r is string => Boolean(r));
    if (refs.length) operations.push({ type: "reorder_tasks", bucket: section.key, task_refs: refs });
  }

  const reorderChildren = (owner: MatchedTaskTextNode, taskRef: string, parentRef: string | null) => {
    if (!owner.children.length) return;
    operations.push({
      type: "reorder_steps",
      task_ref: taskRef,
      parent_step_ref: parentRef,
      step_refs: owner.children.map((c) => c.resolvedRef as string),
    });
    for (const child of owner.children) reorderChildren(child, taskRef, child.resolvedRef);
  };
  for (const section of draftTree.sections) {
    for (const root of section.nodes as MatchedTaskTextNode[]) {
      if (++handled % NODES_A_CUT === 0) yield;
      if (root.kind === "task") reorderChildren(root, root.resolvedRef as string, null);
    }
  }

  return result();
}
