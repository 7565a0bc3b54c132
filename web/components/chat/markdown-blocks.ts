// Cuts Markdown into blocks that render the same on their own: at blank lines, and inside a long run of
// text at a line end, never inside a code fence and never before a line that continues a list, a table,
// a quote or an indented block. A block may outgrow the soft size only where no cut is allowed.
const SOFT_BLOCK_CHARS = 800;

const FENCE = /^\s{0,3}(```|~~~)/;
const CONTINUES = /^(\s+\S|\s*([-*+]|\d+[.)])\s|\s*\||\s*>)/;

export function splitMarkdownBlocks(text: string, softLimit: number = SOFT_BLOCK_CHARS): string[] {
  if (text.length <= softLimit) return [text];
  const lines = text.split("\n");
  const blocks: string[] = [];
  let current: string[] = [];
  let size = 0;
  let inFence = false;
  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i];
    if (current.length > 0 && !inFence) {
      const previousBlank = current[current.length - 1].trim() === "";
      const longEnough = size >= softLimit && line.trim() !== "" && !CONTINUES.test(line);
      if ((previousBlank && line.trim() !== "" && size >= softLimit / 4) || longEnough) {
        blocks.push(current.join("\n"));
        current = [];
        size = 0;
      }
    }
    if (FENCE.test(line)) inFence = !inFence;
    current.push(line);
    size += line.length + 1;
  }
  if (current.length) blocks.push(current.join("\n"));
  return withDefinitions(blocks);
}

const DEFINITION = /^ {0,3}\[[^\]]+\]:\s*\S/;

// A reference link resolves only against a definition in its own block: every block gets the reply's
// definitions it lacks (a definition renders nothing), unless the block ends inside an unclosed fence.
function withDefinitions(blocks: string[]): string[] {
  const definitions: string[] = [];
  for (const block of blocks) {
    let inFence = false;
    for (const line of block.split("\n")) {
      if (FENCE.test(line)) inFence = !inFence;
      else if (!inFence && DEFINITION.test(line)) definitions.push(line.trim());
    }
  }
  if (definitions.length === 0) return blocks;
  return blocks.map((block) => {
    const lines = block.split("\n");
    if (lines.filter((line) => FENCE.test(line)).length % 2 === 1) return block;
    const missing = definitions.filter((definition) => !lines.some((line) => line.trim() === definition));
    return missing.length ? `${block}\n\n${missing.join("\n")}` : block;
  });
}
