// Time-zone names from callers, checked and brought to their canonical spelling. The platform accepts a
// zone name in any letter case, so without this every caller-chosen spelling ("asia/shanghai",
// "ASIA/Shanghai", ...) would become an entry of its own in each cache keyed by zone name, the date
// library's formatter cache included; canonical names are few (one per real zone).
const MAX_NAME_LENGTH = 64;
const MEMO_LIMIT = 1000;
const memo = new Map();

// The canonical name of a zone the platform knows, or null for anything else.
export function canonicalTimeZone(name) {
  if (typeof name !== "string" || !name || name.length > MAX_NAME_LENGTH) return null;
  const known = memo.get(name);
  if (known !== undefined) return known;
  let canonical = null;
  try {
    canonical = new Intl.DateTimeFormat("en-US", { timeZone: name }).resolvedOptions().timeZone;
  } catch {
    canonical = null;
  }
  // Bounded: when full it starts afresh, which costs only a check per name.
  if (memo.size >= MEMO_LIMIT) memo.clear();
  memo.set(name, canonical);
  return canonical;
}

export const timeZoneMemoSize = () => memo.size;
export const TIME_ZONE_MEMO_LIMIT = MEMO_LIMIT;
