// The status bar's done count, kept up to date from the lines each change touches.
import type { ChangeSet, Text } from "@codemirror/state";

// Lines whose box is ticked: "[x]" or "[X]" after the indentation, then white space.
const DONE_LINE_START = /^[^\S\n]*\[[xX]\][^\S\n]/u;

function doneLinesIn(doc: Text, spans: readonly [number, number][]): number {
  let done = 0;
  for (const [first, last] of spans) for (let n = first; n <= last; n++) if (DONE_LINE_START.test(doc.line(n).text)) done++;
  return done;
}

// Line spans from changed position ranges, joined where they share or touch a line.
function lineSpans(doc: Text, ranges: readonly [number, number][]): [number, number][] {
  const spans: [number, number][] = [];
  for (const [from, to] of ranges) {
    const first = doc.lineAt(from).number;
    const last = doc.lineAt(to).number;
    const previous = spans[spans.length - 1];
    if (previous && first <= previous[1] + 1) previous[1] = Math.max(previous[1], last);
    else spans.push([first, last]);
  }
  return spans;
}

export function countDoneLines(doc: Text): number {
  return doneLinesIn(doc, [[1, doc.lines]]);
}

// The ticked-line count after a change, from the count before it: only the lines the change spans, before
// and after, are read.
export function doneLinesAfter(count: number, before: Text, changes: ChangeSet, after: Text): number {
  const old: [number, number][] = [];
  const now: [number, number][] = [];
  changes.iterChangedRanges((fromA, toA, fromB, toB) => {
    old.push([fromA, toA]);
    now.push([fromB, toB]);
  });
  return count - doneLinesIn(before, lineSpans(before, old)) + doneLinesIn(after, lineSpans(after, now));
}
