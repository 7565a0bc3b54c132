import { describe, expect, it } from "vitest";
import { commonSubsequencePairs } from "@/lib/checklist/common-subsequence";
import { count, pick, seededRandom, tableWalk } from "@/lib/checklist/test-random";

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
  }, 30_000);

  // Lists longer than a word of columns and than one block of rows: carries cross words, the walk
  // crosses blocks, and frequent keys get masks of their own.
  it("chooses the same pairs as the table walk on 300 long lists", () => {
    const random = seededRandom(11);
    for (let round = 0; round < 300; round++) {
      const alphabet = Array.from({ length: 1 + count(random, 40) }, (_, k) => `k${k}`);
      const base = Array.from({ length: count(random, 160) }, () => pick(random, alphabet));
      const draft =
        random() < 0.3
          ? Array.from({ length: count(random, 160) }, () => pick(random, alphabet))
          : base.flatMap((item) => (random() < 0.1 ? [] : random() < 0.1 ? [pick(random, alphabet), item] : [random() < 0.1 ? `new${round}` : item]));
      expect(commonSubsequencePairs(base, draft)).toEqual(tableWalk(base, draft));
    }
  }, 30_000);
});
