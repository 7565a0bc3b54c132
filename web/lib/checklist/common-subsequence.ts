// Pairs of a longest common subsequence of two key lists, chosen exactly as the classic table walk does:
// from the ends backwards, equal items pair; otherwise the base list steps back when the table value with
// one base item fewer is at least the value with one draft item fewer.
//
// The table itself has one cell per pair of items, which makes every save quadratic in the length of a
// level. Instead the table values the walk needs are read from the furthest-reaching points of the greedy
// edit-distance search (D(i, j) is non-decreasing along a diagonal, so the cells with at most d edits on a
// diagonal form a prefix ending at that point): LCS(i, j) = (i + j - D(i, j)) / 2. The cost is
// O((n + m) * D) for D edits between the lists, linear for the small edits a save usually holds.
export function commonSubsequencePairs(base: readonly string[], draft: readonly string[]): Array<[number, number]> {
  const n = base.length;
  const m = draft.length;
  if (n === 0 || m === 0) return [];
  // The walk starts at the ends and pairs a common tail first; the rest of it only reads the table for
  // the shorter prefixes, so the tail is paired here and the search runs on what is left.
  let tail = 0;
  while (tail < n && tail < m && base[n - 1 - tail] === draft[m - 1 - tail]) tail++;
  if (tail > 0) {
    const pairs = tail < n && tail < m ? commonSubsequencePairs(base.slice(0, n - tail), draft.slice(0, m - tail)) : [];
    for (let t = tail; t > 0; t--) pairs.push([n - t, m - t]);
    return pairs;
  }

  // frontier[d][k + d] = the furthest x (base position) on diagonal k = x - y reachable with d edits, or -1.
  const frontier: Int32Array[] = [];
  let total = -1;
  for (let d = 0; d <= n + m + 1; d++) {
    const previous = d > 0 ? frontier[d - 1] : null;
    const current = new Int32Array(2 * d + 1).fill(-1);
    for (let k = -d; k <= d; k += 2) {
      if (k < -m || k > n) continue;
      let x = -1;
      if (!previous) x = 0;
      else {
        // Every point of a diagonal up to its furthest one is reachable too, so a move that would leave
        // the grid from the furthest point is taken from the last point that stays inside.
        if (k + 1 <= d - 1) {
          const down = Math.min(previous[k + 1 + d - 1], m + k);
          if (down >= Math.max(0, k + 1)) x = down;
        }
        if (k - 1 >= -(d - 1)) {
          const right = Math.min(previous[k - 1 + d - 1], n - 1);
          if (right >= Math.max(0, k - 1) && right + 1 > x) x = right + 1;
        }
      }
      if (x < 0) continue;
      let y = x - k;
      while (x < n && y < m && base[x] === draft[y]) {
        x++;
        y++;
      }
      current[k + d] = x;
      if (x >= n && y >= m && total < 0) total = d;
    }
    frontier.push(current);
    // One round past the full distance: the walk's neighbours can lie one edit beyond it.
    if (total >= 0 && d === total + 1) break;
  }

  const last = frontier.length - 1;
  const distance = (i: number, j: number): number => {
    const k = i - j;
    let low = Math.abs(k);
    if (low > last) return Number.MAX_SAFE_INTEGER;
    let high = last - ((last - low) % 2);
    if (frontier[high][k + high] < i) return Number.MAX_SAFE_INTEGER;
    // Furthest points grow with the number of edits, so search the smallest d (same parity as k).
    while (low < high) {
      const mid = low + 2 * Math.floor((high - low) / 4);
      if (frontier[mid][k + mid] >= i) high = mid;
      else low = mid + 2;
    }
    return low;
  };
  const common = (i: number, j: number) => (i + j - distance(i, j)) / 2;

  const pairs: Array<[number, number]> = [];
  let i = n;
  let j = m;
  while (i > 0 && j > 0) {
    if (base[i - 1] === draft[j - 1]) {
      pairs.push([i - 1, j - 1]);
      i--;
      j--;
    } else if (common(i - 1, j) >= common(i, j - 1)) i--;
    else j--;
  }
  return pairs.reverse();
}
