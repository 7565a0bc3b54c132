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

  it("gives every block the reply's link definitions, except one that ends inside an open fence", () => {
    const body = Array.from({ length: 30 }, (_, i) => line(i)).join("\n");
    const text = ["See [the guide][g].", "", body, "", "[g]: https://example.com/guide", "", body, "", "```", body].join("\n");
    const blocks = splitMarkdownBlocks(text, 200);
    const first = blocks.find((block) => block.includes("[the guide][g]"));
    expect(first).toContain("[g]: https://example.com/guide");
    expect(blocks.slice(0, -1).every((block) => block.includes("[g]: https://example.com/guide"))).toBe(true);
    // The fenced block would show an added definition as code: it is left as it was.
    expect(blocks.at(-1)?.startsWith("```")).toBe(true);
    expect(blocks.at(-1)?.includes("[g]:")).toBe(false);
  });
});
