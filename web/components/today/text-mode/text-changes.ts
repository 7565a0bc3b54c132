// The smallest edits that turn the editor's text into the draft the page gives it, so the caret stays put.
import { Annotation } from "@codemirror/state";
import { commonSubsequencePairs } from "@/lib/checklist/common-subsequence";

// Marks a transaction that replaces the document from outside (the draft given by the page).
export const externalChange = Annotation.define<boolean>();

export type TextChange = { from: number; to: number; insert: string };

// Changed stretches up to this many characters are compared character by character; longer ones are
// replaced whole.
const FINE_DIFF_LIMIT = 4000;

// The changes that turn `current` into `next` (positions in `current`), as small as they can be found, so
// that a caret and a selection mapped through them stay where the user left them. The white space the
// user just typed before a caret at the end of its line is theirs and is kept: the service's copy of
// the text drops trailing spaces and blank lines, and the next key belongs after them.
export function changesBetween(current: string, next: string, caret: number | null = null): TextChange[] {
  const shortest = Math.min(current.length, next.length);
  let prefix = 0;
  while (prefix < shortest && current.charCodeAt(prefix) === next.charCodeAt(prefix)) prefix++;
  let suffix = 0;
  while (suffix < shortest - prefix && current.charCodeAt(current.length - 1 - suffix) === next.charCodeAt(next.length - 1 - suffix)) suffix++;
  const oldEnd = current.length - suffix;
  const newEnd = next.length - suffix;
  if (prefix === oldEnd && prefix === newEnd) return [];
  let changes: TextChange[] = [];
  if (oldEnd - prefix + (newEnd - prefix) <= FINE_DIFF_LIMIT) {
    const pairs = commonSubsequencePairs(current.slice(prefix, oldEnd).split(""), next.slice(prefix, newEnd).split(""));
    let oldAt = prefix;
    let newAt = prefix;
    for (const [o, n] of [...pairs, [oldEnd - prefix, newEnd - prefix] as [number, number]]) {
      if (prefix + o > oldAt || prefix + n > newAt) changes.push({ from: oldAt, to: prefix + o, insert: next.slice(newAt, prefix + n) });
      oldAt = prefix + o + 1;
      newAt = prefix + n + 1;
    }
  } else changes = [{ from: prefix, to: oldEnd, insert: next.slice(prefix, newEnd) }];
  if (caret === null) return changes;

  const lineStart = current.lastIndexOf("\n", caret - 1) + 1;
  const lineEndAt = current.indexOf("\n", caret);
  const lineEnd = lineEndAt < 0 ? current.length : lineEndAt;
  let typed = caret;
  while (typed > lineStart && (current[typed - 1] === " " || current[typed - 1] === "\t")) typed--;
  if (typed === caret || current.slice(caret, lineEnd).trim()) return changes;
  // Keep [typed, caret): a change over it is cut into what lies before and after it.
  return changes.flatMap((change) => {
    if (change.to <= typed || change.from >= caret) return [change];
    const parts: TextChange[] = [];
    if (change.from < typed || change.insert) parts.push({ from: change.from, to: Math.max(change.from, Math.min(change.to, typed)), insert: change.insert });
    if (change.to > caret) parts.push({ from: caret, to: change.to, insert: "" });
    return parts;
  });
}
