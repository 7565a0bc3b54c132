// Keeps the section headers in the interface's current language when a text was written under another.
import { normalizeLineEnds, parseTaskText, resolveHeaderLabels } from "@/lib/checklist/parse";
import type { TaskTextDocument, TaskTextHeaderLabels } from "@/lib/checklist/types";

// Whether a parsed text has its two day headers, in order: such a text needs no header rewritten.
export function hasDaySections({ sections }: Pick<TaskTextDocument, "sections">): boolean {
  return sections.length === 2 && sections[0].key === "today" && sections[1].key === "tomorrow";
}

const hasExpectedSections = (text: string, labels: TaskTextHeaderLabels) => hasDaySections(parseTaskText(text, labels));

export function normalizeSectionHeaders(
  input: string,
  currentLabels: Partial<TaskTextHeaderLabels> | null | undefined,
  alternatives: ReadonlyArray<Partial<TaskTextHeaderLabels>>,
): string {
  const text = normalizeLineEnds(input);
  const current = resolveHeaderLabels(currentLabels);
  if (hasExpectedSections(text, current)) return text;
  for (const candidate of alternatives) {
    const labels = resolveHeaderLabels(candidate);
    if (labels.today === current.today && labels.tomorrow === current.tomorrow) continue;
    if (!hasExpectedSections(text, labels)) continue;
    return text
      .split("\n")
      .map((line) => {
        const trimmed = line.trim();
        if (trimmed === labels.today) return current.today;
        if (trimmed === labels.tomorrow) return current.tomorrow;
        return line;
      })
      .join("\n");
  }
  return text;
}
