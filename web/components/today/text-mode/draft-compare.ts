// Comparisons of a draft with a rendering of the day, and of one draft's findings with the last ones.
import { buildTaskTextTree, parseTaskText, validateTaskText } from "@/lib/checklist/parse";
import type { TaskTextDiagnostic, TaskTextDocument, TaskTextHeaderLabels, TaskTextNode, TaskTextTree } from "@/lib/checklist/types";

function sameNodes(a: readonly TaskTextNode[], b: readonly TaskTextNode[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x.kind !== y.kind || x.title !== y.title || x.checked !== y.checked || x.scheduledTime !== y.scheduledTime || !sameNodes(x.children, y.children))
      return false;
  }
  return true;
}

// Whether a draft says no more than a rendering: the same days, tasks, steps, titles, boxes and times,
// however its lines are spaced or boxed. Such a draft has nothing left to save.
export function saysTheSame(draft: string, rendered: TaskTextDocument, labels: TaskTextHeaderLabels): boolean {
  const document = parseTaskText(draft, labels);
  const tree = buildTaskTextTree(document);
  if (validateTaskText(document, tree).length) return false;
  return sameTree(tree, rendered);
}

// The same for a draft already parsed into a valid tree (the one a save was built from).
export function sameTree(tree: TaskTextTree, rendered: TaskTextDocument): boolean {
  return sameTrees(tree, buildTaskTextTree(rendered));
}

export function sameTrees(tree: TaskTextTree, other: TaskTextTree): boolean {
  const sections = other.sections;
  return (
    tree.sections.length === sections.length &&
    tree.sections.every((section, i) => section.key === sections[i].key && sameNodes(section.nodes, sections[i].nodes))
  );
}

export function sameDiagnostics(a: readonly TaskTextDiagnostic[], b: readonly TaskTextDiagnostic[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x.code !== y.code || x.lineNumber !== y.lineNumber || x.fromOffset !== y.fromOffset || x.toOffset !== y.toOffset || x.severity !== y.severity)
      return false;
  }
  return true;
}
