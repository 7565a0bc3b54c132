// A small seeded generator so that property-style tests are repeatable.
export function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export const pick = <T>(random: () => number, items: readonly T[]): T => items[Math.floor(random() * items.length)];
export const count = (random: () => number, max: number): number => Math.floor(random() * (max + 1));

// The full table of a longest common subsequence and its walk from the ends, written the plain way, to
// hold the fast version to.
export function tableWalk(base: readonly string[], draft: readonly string[]): Array<[number, number]> {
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
