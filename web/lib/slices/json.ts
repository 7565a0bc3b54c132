// JSON read in slices: a reply as large as a day of 2,000 tasks takes the engine tens of milliseconds to
// parse in one go, which a key typed meanwhile would wait for. The text is scanned in steps for its
// large arrays that lie outside any other array (a day's lists of tasks); the rest is parsed whole, the
// arrays' elements a few at a time, and the arrays are put in place. The result is the value JSON.parse
// gives; a text it refuses is refused with its error.
import type { Slices } from "@/lib/slices/slices";

export type JsonSliceSizes = {
  // Arrays longer than this many characters are parsed in pieces.
  splitAt: number;
  // About this many characters of elements per piece.
  pieceChars: number;
  // Characters scanned between two steps.
  scanChars: number;
};

const SIZES: JsonSliceSizes = { splitAt: 64 * 1024, pieceChars: 32 * 1024, scanChars: 64 * 1024 };

const QUOTE = 34;
const BACKSLASH = 92;
const COLON = 58;
const COMMA = 44;
const OPEN_ARRAY = 91;
const CLOSE_ARRAY = 93;
const OPEN_OBJECT = 123;
const CLOSE_OBJECT = 125;

type Container = {
  isArray: boolean;
  // Outside any array: the keys that lead to it from the top, and (objects) the keys it holds.
  path: string[] | null;
  keys: Set<string> | null;
  // The key of the member being read (objects outside any array).
  key: string | null;
  // Arrays outside any other array: where they open, their commas between elements, where they close.
  marks: number[] | null;
};

type Split = { path: string[]; marks: number[] };

function* scan(text: string, sizes: JsonSliceSizes): Slices<Split[] | null> {
  const stack: Container[] = [];
  const splits: Split[] = [];
  let keyStart = -1;
  let keyEnd = -1;
  let nextStep = sizes.scanChars;
  for (let i = 0; i < text.length; i++) {
    if (i >= nextStep) {
      yield;
      nextStep = i + sizes.scanChars;
    }
    const c = text.charCodeAt(i);
    if (c === QUOTE) {
      // To the closing quote: one not preceded by an odd run of backslashes.
      let end = i + 1;
      for (;;) {
        end = text.indexOf('"', end);
        if (end < 0) return null;
        let slashes = 0;
        while (text.charCodeAt(end - 1 - slashes) === BACKSLASH) slashes++;
        if (slashes % 2 === 0) break;
        end++;
      }
      keyStart = i;
      keyEnd = end + 1;
      i = end;
    } else if (c === COLON) {
      const top = stack[stack.length - 1];
      if (!top || top.isArray || keyStart < 0) return null;
      if (top.keys) {
        const key = JSON.parse(text.slice(keyStart, keyEnd)) as string;
        // A key given twice: JSON.parse keeps the last value, which the pieces could not tell apart.
        if (top.keys.has(key)) return null;
        top.keys.add(key);
        top.key = key;
      }
      keyStart = -1;
    } else if (c === COMMA) {
      keyStart = -1;
      stack[stack.length - 1]?.marks?.push(i);
    } else if (c === OPEN_ARRAY || c === OPEN_OBJECT) {
      keyStart = -1;
      const parent = stack[stack.length - 1];
      // Outside any array: under the top, or under a member of an object that is itself outside one.
      const path = !parent ? [] : parent.path && !parent.isArray && parent.key !== null ? [...parent.path, parent.key] : null;
      const isArray = c === OPEN_ARRAY;
      stack.push({ isArray, path, keys: path && !isArray ? new Set() : null, key: null, marks: path && isArray ? [i] : null });
    } else if (c === CLOSE_ARRAY || c === CLOSE_OBJECT) {
      keyStart = -1;
      const top = stack.pop();
      if (!top || top.isArray !== (c === CLOSE_ARRAY)) return null;
      if (top.marks && top.path) {
        top.marks.push(i);
        if (i - top.marks[0] > sizes.splitAt) splits.push({ path: top.path, marks: top.marks });
      }
    }
  }
  return stack.length ? null : splits;
}

// Sets a member as JSON.parse does: an own property, whatever its name ("__proto__" too).
function setMember(holder: Record<string, unknown>, key: string, value: unknown) {
  Object.defineProperty(holder, key, { value, writable: true, enumerable: true, configurable: true });
}

export function* parseJsonInSlices(text: string, sizes: JsonSliceSizes = SIZES): Slices<unknown> {
  const splits = yield* scan(text, sizes);
  if (!splits || !splits.length) return JSON.parse(text);
  // The text with the large arrays left empty.
  let skeleton = "";
  let from = 0;
  for (const { marks } of splits) {
    skeleton += text.slice(from, marks[0] + 1);
    from = marks[marks.length - 1];
  }
  skeleton += text.slice(from);
  const top: unknown = JSON.parse(skeleton);
  yield;
  const arrays: unknown[][] = [];
  for (const { marks } of splits) {
    const elements: unknown[] = [];
    // An array with nothing but white space between its brackets has no element.
    if (text.slice(marks[0] + 1, marks[marks.length - 1]).trim()) {
      let first = 0;
      while (first < marks.length - 1) {
        let last = first + 1;
        while (last < marks.length - 1 && marks[last + 1] - marks[first] <= sizes.pieceChars) last++;
        const within = text.slice(marks[first] + 1, marks[last]);
        // "[]" would read a missing element (as in "[1,,2]" or "[1,]") as none.
        if (!within.trim()) throw new SyntaxError("JSON Parse error: an array element is missing");
        const piece = JSON.parse(`[${within}]`) as unknown[];
        for (const element of piece) elements.push(element);
        first = last;
        yield;
      }
    }
    arrays.push(elements);
  }
  if (splits.length === 1 && splits[0].path.length === 0) return arrays[0];
  splits.forEach(({ path }, n) => {
    let holder = top as Record<string, unknown>;
    for (const key of path.slice(0, -1)) holder = holder[key] as Record<string, unknown>;
    setMember(holder, path[path.length - 1], arrays[n]);
  });
  return top;
}
