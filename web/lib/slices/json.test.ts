import { describe, expect, it } from "vitest";
import { parseJsonInSlices } from "@/lib/slices/json";
import { drain } from "@/lib/slices/slices";

// Small sizes, so that short texts are cut into many pieces and scanned in many steps.
const TINY = { splitAt: 8, pieceChars: 12, scanChars: 5 };

const read = (text: string) => drain(parseJsonInSlices(text, TINY));

// What JSON.parse answers, or the error it throws.
function outcome(run: () => unknown): { value: unknown } | { error: string } {
  try {
    return { value: run() };
  } catch (error) {
    return { error: (error as Error).name };
  }
}

const task = (n: number) => ({ id: `t${n}`, title: `Task "${n}" [x] {y}, a\\b`, steps: [{ id: `s${n}`, substeps: [[n], { a: [] }] }], done: n % 2 === 0 });

describe("JSON read in slices", () => {
  it.each<[string, string]>([
    [
      "a day's reply",
      JSON.stringify({ status: "applied", snapshot: { today: [1, 2, 3].map(task), tomorrow: [task(4)], timezone: "UTC" }, server_snapshot_at: "s2" }),
    ],
    ["an array at the top", JSON.stringify([1, 2, 3, 4, 5].map(task))],
    ["white space everywhere", ' { "a" : [ 1 , { "b" : [ 2 , 3 ] } , "x]" , [ ] ] , "c" : [  ] , "d" : [ "long enough" ] } '],
    ["brackets, quotes and backslashes inside strings", JSON.stringify({ list: ['"]', "\\", '\\\\"', "}{][", 'a\\"b', "\u2028"], more: ["]]]]]]]]]"] })],
    ["empty arrays long with white space", `{"a":[${" ".repeat(40)}],"b":[]}`],
    ["a member named __proto__", '{"__proto__":[1,2,3,4,5,6,7,8,9],"x":{"__proto__":[10,11,12,13,14]}}'],
    ["a key given twice", '{"a":[1,2,3,4,5,6,7,8],"a":[9]}'],
    ["a key given twice, once in a nested object", '{"a":{"b":[1,2,3,4,5,6,7,8]},"a":5}'],
    ["escaped keys", '{"t\\u006fday":[1,2,3,4,5,6,7,8,9],"t\\"x":[10,11,12,13,14,15]}'],
    ["no arrays", '{"a":"a long string with [brackets] and {braces}"}'],
    ["a plain value", '"just a string"'],
    // Elements longer than a piece, so that the missing one is a piece of its own.
    ["a missing element", '{"a":["aaaaaaaaaaaaa",,"bbbbbbbbbbbbb"]}'],
    ["a trailing comma", '{"a":["aaaaaaaaaaaaa","bbbbbbbbbbbbb",]}'],
    ["a leading comma", '{"a":[ ,"aaaaaaaaaaaaa","bbbbbbbbbbbbb"]}'],
    ["missing elements among short ones", '{"a":[1,,2,3,4,5,6,7]}'],
    ["only a comma", '{"a":[ ,        ]}'],
    ["brackets that do not match", '{"a":[1,2,3,4,5,6,7,8}]'],
    ["an open string", '{"a":[1,2,3,4,5,6,7,8],"b":"oops}'],
    ["something after the value", '{"a":[1,2,3,4,5,6,7,8,9]} x'],
    ["an array not closed", '{"a":[1,2,3,4,5,6,7,8,9]'],
    ["a key without a colon", '{"a" [1,2,3,4,5,6,7,8,9]}'],
    ["a bad element", '{"a":[1,2,3,4,5,6,7,8,nul]}'],
  ])("gives what JSON.parse gives: %s", (_name, text) => {
    const expected = outcome(() => JSON.parse(text));
    const got = outcome(() => read(text));
    expect(got).toEqual(expected);
    if ("value" in expected && "value" in got) expect(JSON.stringify(got.value)).toBe(JSON.stringify(expected.value));
  });

  it("keeps a member named __proto__ as an own member, as JSON.parse does", () => {
    const value = read('{"__proto__":[1,2,3,4,5,6,7,8,9]}') as Record<string, unknown>;
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.getOwnPropertyDescriptor(value, "__proto__")?.value).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9]);
  });

  it("cuts a long day's reply into steps none of which parses more than a piece", () => {
    const text = JSON.stringify({ snapshot: { today: Array.from({ length: 2000 }, (_, n) => task(n)), timezone: "UTC" } });
    const sizes = { splitAt: 64 * 1024, pieceChars: 32 * 1024, scanChars: 64 * 1024 };
    const work = parseJsonInSlices(text, sizes);
    let steps = 0;
    let step = work.next();
    while (!step.done) {
      steps++;
      step = work.next();
    }
    expect(step.value).toEqual(JSON.parse(text));
    // The scan's steps and the pieces': at least one per 32K characters of tasks.
    expect(steps).toBeGreaterThan(text.length / sizes.pieceChars);
  });
});
