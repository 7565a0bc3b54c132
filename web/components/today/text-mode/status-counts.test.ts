import { describe, expect, it } from "vitest";
import { statusCounts } from "@/components/today/text-mode/TaskTextEditor";

// The definition the counts follow: the text cut at line feeds, a line counted as done when its first
// non-blank characters are a ticked box followed by white space.
function reference(text: string) {
  const lines = text.split("\n");
  return { lines: lines.length, done: lines.filter((line) => /^\s*\[[xX]\]\s/u.test(line)).length };
}

describe("status counts", () => {
  it.each([
    "",
    "Today",
    "Today\n[x] Done\n[ ] Open\n  [X] Step done\n\t[x]\ttab",
    "[x]\n[x] after a bare box\n[x]",
    "[x] a\n[x] b\n[x] c\n",
    "Today\r\n[x] with a carriage return\r\n",
    "note [x] not at the start\n  [xx] wide\n[x]text without a space",
    "\u3000[x]\u3000ideographic spaces\n[x]\u2028line separator inside a line",
  ])("%j", (text) => {
    expect(statusCounts(text)).toEqual(reference(text));
  });
});
