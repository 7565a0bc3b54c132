import { describe, expect, it } from "vitest";
import { splitMarkdownBlocks } from "@/components/chat/markdown-blocks";

describe("splitMarkdownBlocks", () => {
  const line = (n: number) => `Line ${n} ${"word ".repeat(8)}`;

  it("keeps a short reply whole and loses nothing when it cuts a long one", () => {
    expect(splitMarkdownBlocks("a\n\nb", 100)).toEqual(["a\n\nb"]);
    const text = Array.from({ length: 60 }, (_, i) => line(i)).join("\n");
    const blocks = splitMarkdownBlocks(text, 200);
    expect(blocks.length).toBeGreaterThan(5);
    expect(blocks.join("\n")).toBe(text);
  });

  it.each([
    ["a code fence", ["```", ...Array.from({ length: 30 }, (_, i) => line(i)), "```"]],
    ["a list", Array.from({ length: 30 }, (_, i) => `${i + 1}. ${line(i)}`)],
    ["a table", ["| a | b |", "|---|---|", ...Array.from({ length: 30 }, (_, i) => `| ${i} | ${line(i)} |`)]],
  ])("never cuts inside %s", (_, lines) => {
    const text = ["Intro", ...lines, "", "Outro"].join("\n");
    const blocks = splitMarkdownBlocks(text, 100);
    expect(blocks.join("\n")).toBe(text);
    const body = lines.join("\n");
    expect(blocks.some((block) => block.includes(body))).toBe(true);
  });
});
