import { describe, expect, it } from "vitest";
import { commonSubsequencePairs } from "@/lib/checklist/common-subsequence";
import { count, pick, seededRandom } from "@/lib/checklist/test-random";

// The full table and its walk, written the plain way, to hold the fast version to.
function tableWalk(base: string[], draft: string[]): Array<[number, number]> {
  const table = Array.from({ length: base.length + 1 }, () => new Array<number>(draft.length + 1).fill(0));
  for (let i = 1; i <= base.length; i++) {
    for (let j = 1; j <= draft.length; j++) {
      table[i][j] = base[i - 1] === draft[j - 1] ? table[i - 1][j - 1] + 1 : Math.max(table[i - 1][j], table[i][j - 1]);
    }
  }
  const pairs: Array<[number, number]> = [];
  let i = base.length;
  let j = draft.length;
  while (i > 0 && j > 0) {
    if (base[i - 1] === draft[j - 1]) {
      pairs.push([i - 1, j - 1]);
      i--;
      j--;
    } else if (table[i - 1][j] >= table[i][j - 1]) i--;
    else j--;
  }
  return pairs.reverse();
}

describe("common subsequence pairs", () => {
  it.each([
    [[], [], []],
    [["a"], [], []],
    [["X", "X"], ["X"], [[1, 0]]],
    [["X", "Y"], ["X", "X"], [[0, 1]]],
    [
      ["a", "b", "c"],
      ["a", "b", "c"],
      [
        [0, 0],
        [1, 1],
        [2, 2],
      ],
    ],
    [["a", "b"], ["b", "a"], [[0, 1]]],
  ])("%j against %j", (base, draft, pairs) => {
    expect(commonSubsequencePairs(base, draft)).toEqual(pairs);
    expect(tableWalk(base, draft)).toEqual(pairs);
  });

  it("chooses the same pairs as the table walk on 3,000 generated lists", () => {
    const random = seededRandom(7);
    for (let round = 0; round < 3000; round++) {
      const alphabet = ["a", "b", "c", "d"].slice(0, 1 + count(random, 3));
      const base = Array.from({ length: count(random, 12) }, () => pick(random, alphabet));
      // Drafts near the base (a few edits) and unrelated ones.
      const draft =
        random() < 0.5
          ? Array.from({ length: count(random, 12) }, () => pick(random, alphabet))
          : base.flatMap((item) => (random() < 0.15 ? [] : random() < 0.15 ? [item, pick(random, alphabet)] : [item]));
      expect(commonSubsequencePairs(base, draft)).toEqual(tableWalk(base, draft));
    }
  });
});
