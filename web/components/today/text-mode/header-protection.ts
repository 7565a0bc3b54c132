// Header protection: no edit may type into, shorten or join away a section header line.
import type { EditorState, Text, Transaction } from "@codemirror/state";
import type { TaskTextHeaderLabels } from "@/lib/checklist/types";
import { externalChange } from "@/components/today/text-mode/text-changes";

export type HeaderRange = { from: number; to: number; key: "today" | "tomorrow" };

// The header lines among the lines that positions `from` to `to` of a document fall on: lines whose
// trimmed text is one of the two labels.
export function headersBetween(doc: Text, from: number, to: number, labels: TaskTextHeaderLabels): HeaderRange[] {
  const out: HeaderRange[] = [];
  for (let number = doc.lineAt(from).number, last = doc.lineAt(to).number; number <= last; number++) {
    const line = doc.line(number);
    const trimmed = line.text.trim();
    if (trimmed && (trimmed === labels.today || trimmed === labels.tomorrow)) {
      out.push({ from: line.from, to: line.to, key: trimmed === labels.today ? "today" : "tomorrow" });
    }
  }
  return out;
}

// Whether one change of a transaction touches a header line: types into it, removes any of its
// characters, or joins it with another line's text. Enter at a header's end may pass; so may removing the
// line break on either side of a header when what is joined to it is empty (Delete on a blank line above
// it), since the header then stays a line of its own.
export function changeTouchesHeader(doc: Text, from: number, to: number, inserted: string, header: HeaderRange): boolean {
  if (from === to) {
    if (from < header.from || from > header.to) return false;
    return !(from === header.to && (inserted.startsWith("\n") || inserted.startsWith("\r")));
  }
  if (to < header.from || from > header.to) return false;
  if (from < header.to && to > header.from) return true;
  if (to === header.from) {
    const before = doc.sliceString(doc.lineAt(from).from, from) + inserted;
    return before.length > 0 && !before.endsWith("\n");
  }
  const after = inserted + doc.sliceString(to, doc.lineAt(to).to);
  return after.length > 0 && !after.startsWith("\n");
}

// Only the lines a change spans can hold a header it touches, so a keystroke looks at its own line
// rather than at the whole document.
export function headerProtectionFilter(getLabels: (state: EditorState) => TaskTextHeaderLabels) {
  return (tr: Transaction): Transaction | readonly [] => {
    if (!tr.docChanged || tr.annotation(externalChange)) return tr;
    const doc = tr.startState.doc;
    const labels = getLabels(tr.startState);
    let touched = false;
    tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
      if (touched) return;
      const headers = headersBetween(doc, fromA, toA, labels);
      if (!headers.length) return;
      const text = inserted.toString();
      touched = headers.some((header) => changeTouchesHeader(doc, fromA, toA, text, header));
    });
    return touched ? [] : tr;
  };
}
