// The Markdown language of the editor, parsed block by block over box lines so that a key in a long
// day parses its own lines, not the day.
import { foldNodeProp, Language, LanguageSupport } from "@codemirror/language";
import { markdown } from "@codemirror/lang-markdown";
import { type Input, NodeProp, type NodeSet, NodeType, Parser, type PartialParse, Tree, type TreeBuffer, TreeFragment } from "@lezer/common";

// Markdown reads a run of lines without a blank between them as one paragraph, so a day of 2,000 box
// lines is a single block that the language parses again, whole, on every key. A box line ends the
// paragraph before it instead: each line is a block of its own, the parse after a key reuses every block
// the change did not touch, and the marks inside a line (emphasis, links, code) are the same.
const BOX_AT_START = /[^\S\n]*\[[ xX]?\]/y;
export const boxLineEndsParagraph = {
  parseBlock: [
    {
      name: "TaskTextBoxLine",
      endLeaf: (_context: unknown, line: { text: string; pos: number }) => {
        BOX_AT_START.lastIndex = line.pos;
        return BOX_AT_START.test(line.text);
      },
    },
  ],
};

// After a change, the Markdown parser takes again only what lies before the last blank line above it and
// parses the rest of the way down to the change anew: in a day without blank lines, a key on line 2,000
// parsed all 1,999 lines above it again. A change alters no block that ends before the block right above
// the block it falls in: a line can only join, end or underline the block just above it. So the tree of
// the previous parse is taken up to the start of that block, and only those two blocks are parsed again.
function reusableBeforeChange(fragment: TreeFragment): TreeFragment {
  if (!fragment.openEnd || !fragment.tree.type.isTop) return fragment;
  const at = fragment.to + fragment.offset;
  let reached = fragment.tree.topNode.childBefore(at);
  if (reached?.name === RUN) reached = reached.childBefore(at) ?? reached;
  const above = reached?.prevSibling ?? (reached?.parent?.name === RUN ? reached.parent.prevSibling?.lastChild : null);
  const end = above ? above.from - fragment.offset : fragment.from;
  return end > fragment.from ? new TreeFragment(fragment.from, end, fragment.tree, fragment.offset, fragment.openStart, false) : fragment;
}

// The parser also takes the blocks of its previous tree one by one (in bigger pieces only far from the start
// of the document), so a key in a day of 2,000 box lines, each a block of its own, rebuilt a list of 2,000
// blocks. Runs of top-level blocks are grouped under nodes of their own, which it takes whole. A run never
// holds a heading (a heading's section reaches over its following blocks, its siblings) and never ends with
// a block that the next line can continue, as the parser's own reuse never stops after one.
const RUN = "TaskTextRun";
const RUN_LENGTH = 32;
const CONTINUED_BLOCKS = new Set(["CodeBlock", "ListItem", "OrderedList", "BulletList"]);
const isHeading = (type: NodeType) => /^(?:ATX|Setext)Heading\d$/.test(type.name);

function groupedInRuns(tree: Tree, run: NodeType): Tree {
  const blocks: (Tree | TreeBuffer)[] = [];
  const at: number[] = [];
  const collect = (node: Tree, offset: number) =>
    node.children.forEach((child, i) => {
      if (child instanceof Tree && child.type.isAnonymous) collect(child, offset + node.positions[i]);
      else {
        blocks.push(child);
        at.push(offset + node.positions[i]);
      }
    });
  collect(tree, 0);
  // The parser takes a node again only when it was made in the same context: the top level's.
  const hash = blocks[0] instanceof Tree ? blocks[0].prop(NodeProp.contextHash) : undefined;
  if (hash === undefined) return tree;
  const same = [[NodeProp.contextHash, hash]] as [NodeProp<number>, number][];
  const children: (Tree | TreeBuffer)[] = [];
  const positions: number[] = [];
  let members: Tree[] = [];
  let from: number[] = [];
  const close = () => {
    const last = members[members.length - 1];
    if (members.length > 1 && !CONTINUED_BLOCKS.has(last.type.name)) {
      const start = from[0];
      children.push(
        new Tree(
          run,
          members,
          from.map((p) => p - start),
          from[from.length - 1] + last.length - start,
          same,
        ),
      );
      positions.push(start);
    } else {
      children.push(...members);
      positions.push(...from);
    }
    members = [];
    from = [];
  };
  blocks.forEach((block, i) => {
    if (!(block instanceof Tree) || block.type === run || isHeading(block.type) || !block.type.is("Block")) {
      close();
      children.push(block);
      positions.push(at[i]);
      return;
    }
    members.push(block);
    from.push(at[i]);
    if (members.length >= RUN_LENGTH && !CONTINUED_BLOCKS.has(block.type.name)) close();
  });
  close();
  return new Tree(tree.type, children, positions, tree.length, tree.propValues).balance({
    makeTree: (nodes, places, length) => new Tree(NodeType.none, nodes, places, length, same),
  });
}

class ReuseUpToChange extends Parser {
  readonly run: NodeType;
  constructor(readonly inner: Parser & { nodeSet: NodeSet }) {
    super();
    this.run = inner.nodeSet.types.find((type) => type.name === RUN)!;
  }
  createParse(input: Input, fragments: readonly TreeFragment[], ranges: readonly { from: number; to: number }[]): PartialParse {
    const parse = this.inner.startParse(input, fragments.map(reusableBeforeChange), ranges);
    return {
      advance: () => {
        const tree = parse.advance();
        return tree && groupedInRuns(tree, this.run);
      },
      get parsedPos() {
        return parse.parsedPos;
      },
      stopAt: (pos: number) => parse.stopAt(pos),
      get stoppedAt() {
        return parse.stoppedAt;
      },
    };
  }
}

// The runs are no sections: nothing folds them.
const runNodes = { defineNodes: [{ name: RUN, block: true }], props: [foldNodeProp.add({ [RUN]: () => null })] };

// The Markdown language with its default options, parsed line by line over box lines.
export function taskTextMarkdown() {
  const plain = markdown({ extensions: [boxLineEndsParagraph, runNodes] });
  return new LanguageSupport(
    new Language(plain.language.data, new ReuseUpToChange(plain.language.parser as Parser & { nodeSet: NodeSet }), [], plain.language.name),
    plain.support,
  );
}
