import { expect, it } from "vitest";
import { cn } from "@/components/ui/cn";

it.each([
  [
    "a state's colours win over the base's",
    ["border border-line bg-surface text-ink", "border-amber-400 bg-amber-100 text-amber-800"],
    "border border-amber-400 bg-amber-100 text-amber-800",
  ],
  ["empty parts are skipped", ["p-2", false, null, undefined, "", "font-bold"], "p-2 font-bold"],
  ["the theme's own colours count as colours", ["text-muted text-xs", "text-ink"], "text-xs text-ink"],
] as Array<[string, Array<string | false | null | undefined>, string]>)("%s", (_name, parts, joined) => {
  expect(cn(...parts)).toBe(joined);
});
