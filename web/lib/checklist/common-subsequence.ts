// Pairs of a longest common subsequence of two key lists, chosen exactly as the classic table walk does:
// from the ends backwards, equal items pair; otherwise the base list steps back when the table value with
// one base item fewer is at least the value with one draft item fewer.
//
// The full table has one cell per pair of items. Here a row of it is held as bits, one per draft item
// (bit j clear when the row's value grows at column j + 1), and a row follows from the one before with a
// few word operations (the bit-parallel form of the table's recurrence). Only every K-th row is kept
// (K = the square root of the row count); the walk recomputes the K rows of the block it is in from the
// kept row below it. Memory is about 2√n rows of m bits (under 1 MB for 20,000 items on each side, where
// the full table took gigabytes), the time about two passes over the table in 32-column words.

const WORD = 32;

// Table value of a row up to column j: the clear bits among its first j.
function rowValue(row: Int32Array, j: number): number {
  let set = 0;
  const full = j >>> 5;
  for (let w = 0; w < full; w++) set += popcount(row[w]);
  const rest = j & 31;
  if (rest) set += popcount(row[full] & ((1 << rest) - 1));
  return j - set;
}

function popcount(x: number): number {
  x -= (x >>> 1) & 0x55555555;
  x = (x & 0x33333333) + ((x >>> 2) & 0x33333333);
  x = (x + (x >>> 4)) & 0x0f0f0f0f;
  return Math.imul(x, 0x01010101) >>> 24;
}

export function commonSubsequencePairs(base: readonly string[], draft: readonly string[]): Array<[number, number]> {
  const n = base.length;
  const m = draft.length;
  // The walk starts at the ends and pairs a common tail first.
  let tail = 0;
  while (tail < n && tail < m && base[n - 1 - tail] === draft[m - 1 - tail]) tail++;
  const pairs = walk(base, draft, n - tail, m - tail);
  for (let t = tail; t > 0; t--) pairs.push([n - t, m - t]);
  return pairs;
}

// The walk over the first n base and m draft items.
function walk(base: readonly string[], draft: readonly string[], n: number, m: number): Array<[number, number]> {
  if (n === 0 || m === 0) return [];
  // Keys are numbered by the base. A base item whose key the draft lacks leaves its row equal to the one
  // below and the walk always steps over it, so only the others become rows.
  const ids = new Map<string, number>();
  const rowKey = new Int32Array(n);
  for (let i = 0; i < n; i++) {
    let id = ids.get(base[i]);
    if (id === undefined) ids.set(base[i], (id = ids.size));
    rowKey[i] = id;
  }
  // Draft positions by key, in one flat list: those of key k at start[k] .. start[k + 1].
  const draftIds = new Int32Array(m);
  const start = new Int32Array(ids.size + 1);
  for (let j = 0; j < m; j++) {
    const id = ids.get(draft[j]) ?? -1;
    draftIds[j] = id;
    if (id >= 0) start[id + 1]++;
  }
  for (let k = 0; k < ids.size; k++) start[k + 1] += start[k];
  const flat = new Int32Array(start[ids.size]);
  const fill = start.slice(0, ids.size);
  for (let j = 0; j < m; j++) if (draftIds[j] >= 0) flat[fill[draftIds[j]]++] = j;
  const rowBase: number[] = [];
  const rowIds: number[] = [];
  for (let i = 0; i < n; i++) {
    if (start[rowKey[i] + 1] > start[rowKey[i]]) {
      rowBase.push(i);
      rowIds.push(rowKey[i]);
    }
  }
  const rows = rowIds.length;
  if (rows === 0) return [];

  const words = Math.ceil(m / WORD);
  // A key found more often than there are words gets its own mask (at most 32 such keys); the rest are
  // set into a scratch mask for their row and cleared after.
  const masks = new Map<number, Int32Array>();
  for (let id = 0; id < ids.size; id++) {
    if (start[id + 1] - start[id] <= words) continue;
    const mask = new Int32Array(words);
    for (let p = start[id]; p < start[id + 1]; p++) mask[flat[p] >>> 5] |= 1 << (flat[p] & 31);
    masks.set(id, mask);
  }
  const scratch = new Int32Array(words);
  const step = (from: Int32Array, to: Int32Array, id: number) => {
    let mask = masks.get(id);
    if (!mask) {
      mask = scratch;
      for (let p = start[id]; p < start[id + 1]; p++) mask[flat[p] >>> 5] |= 1 << (flat[p] & 31);
    }
    let carry = 0;
    for (let w = 0; w < words; w++) {
      const v = from[w];
      const sum = (v >>> 0) + ((v & mask[w]) >>> 0) + carry;
      carry = sum > 0xffffffff ? 1 : 0;
      to[w] = (sum >>> 0) | (v & ~mask[w]);
    }
    if (mask === scratch) for (let p = start[id]; p < start[id + 1]; p++) scratch[flat[p] >>> 5] = 0;
  };

  const K = Math.max(1, Math.ceil(Math.sqrt(rows)));
  const kept: Int32Array[] = [];
  let row = new Int32Array(words).fill(-1);
  let next = new Int32Array(words);
  for (let i = 0; i < rows; i++) {
    if (i % K === 0) kept.push(row.slice());
    step(row, next, rowIds[i]);
    [row, next] = [next, row];
  }

  // Rows start .. start + K of the block the walk is in; rows i and i - 1 always share one.
  const block: Int32Array[] = Array.from({ length: K + 1 }, () => new Int32Array(words));
  let blockStart = -1;
  let upper = block[0];
  let lower = block[0];
  const rowsAt = (i: number) => {
    const first = Math.floor((i - 1) / K) * K;
    if (first !== blockStart) {
      blockStart = first;
      block[0].set(kept[first / K]);
      for (let r = 1; r <= K && first + r <= rows; r++) step(block[r - 1], block[r], rowIds[first + r - 1]);
    }
    upper = block[i - first];
    lower = block[i - 1 - first];
  };

  const out: Array<[number, number]> = [];
  let i = rows;
  let j = m;
  rowsAt(i);
  let current = rowValue(upper, j);
  let below = rowValue(lower, j);
  while (i > 0 && j > 0) {
    if (rowIds[i - 1] === draftIds[j - 1]) {
      out.push([rowBase[i - 1], j - 1]);
      i--;
      j--;
      if (i === 0) break;
      rowsAt(i);
      current = rowValue(upper, j);
      below = rowValue(lower, j);
    } else if (below >= current) {
      i--;
      if (i === 0) break;
      rowsAt(i);
      current = below;
      below = rowValue(lower, j);
    } else {
      j--;
      const bit = 1 << (j & 31);
      if (!(upper[j >>> 5] & bit)) current--;
      if (!(lower[j >>> 5] & bit)) below--;
    }
  }
  return out.reverse();
}
