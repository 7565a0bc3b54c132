import { describe, expect, it } from "vitest";
import { FieldWrites } from "@/lib/requests/field-writes";

const STORED = { style: "standard", sound: true };

// Two writes asked in order (a, then b); each reply is the whole record as the service had it after
// that write; the replies are taken in the order given.
describe("FieldWrites.take", () => {
  it.each([
    ["same field, the newest answers last", { style: "gentle" }, { style: "guardrail" }, ["a", "b"], { style: "guardrail", sound: true }],
    ["same field, the newest answers first", { style: "gentle" }, { style: "guardrail" }, ["b", "a"], { style: "guardrail", sound: true }],
    ["other fields, the older answers last", { style: "gentle" }, { sound: false }, ["b", "a"], { style: "gentle", sound: false }],
    ["other fields, the older answers first", { style: "gentle" }, { sound: false }, ["a", "b"], { style: "gentle", sound: false }],
  ])("%s", (_, a, b, order, expected) => {
    const writes = new FieldWrites();
    const tickets = { a: writes.start(a), b: writes.start(b) };
    // The service does the writes in the order their replies come.
    let service: Record<string, unknown> = STORED;
    let shown: Record<string, unknown> = STORED;
    for (const which of order as Array<"a" | "b">) {
      service = { ...service, ...(which === "a" ? a : b) };
      shown = writes.take(shown, tickets[which], service);
    }
    expect(shown).toEqual(expected);
  });
});

// Three writes asked in one turn; each post is held until the test ends it. Each step lists the posts
// under way then (they all end, the newest first, and the service keeps what each carried), and
// whether they fail.
describe("FieldWrites.send", () => {
  type Post = { patch: Record<string, unknown>; end: (ok: boolean) => void };
  type Step = { sent: Array<Record<string, unknown>>; fail?: true };
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each<[string, Array<Record<string, unknown>>, Step[], Record<string, unknown>, unknown[]]>([
    [
      "one field: the middle write is never sent, the last goes after the first",
      [{ s: 1 }, { s: 2 }, { s: 3 }],
      [{ sent: [{ s: 1 }] }, { sent: [{ s: 3 }] }],
      { s: 3 },
      [1, null, 3],
    ],
    [
      "one field, the first fails: the last still goes",
      [{ s: 1 }, { s: 2 }, { s: 3 }],
      [{ sent: [{ s: 1 }], fail: true }, { sent: [{ s: 3 }] }],
      { s: 3 },
      ["failed", null, 3],
    ],
    ["other fields go together", [{ s: 1 }, { t: 2 }, { u: 3 }], [{ sent: [{ s: 1 }, { t: 2 }, { u: 3 }] }], { s: 1, t: 2, u: 3 }, [1, 2, 3]],
    [
      "a write of two fields waits for each and sends only what no newer write asked for",
      [{ s: 1 }, { s: 2, t: 2 }, { t: 3 }],
      [{ sent: [{ s: 1 }] }, { sent: [{ s: 2 }] }, { sent: [{ t: 3 }] }],
      { s: 2, t: 3 },
      [1, 2, 3],
    ],
  ])("%s", async (_, patches, steps, stored, outcomes) => {
    const writes = new FieldWrites();
    const under: Post[] = [];
    let service: Record<string, unknown> = {};
    const results = patches.map((patch) =>
      writes
        .send(
          patch,
          (live) =>
            new Promise<Record<string, unknown>>((resolve, reject) =>
              under.push({ patch: live, end: (ok) => (ok ? resolve(live) : reject(new Error("down"))) }),
            ),
        )
        .then(
          (sent) => (sent ? Object.values(sent.reply)[0] : null),
          () => "failed",
        ),
    );
    for (const step of steps) {
      await flush();
      expect(under.map((post) => post.patch)).toEqual(step.sent);
      for (const post of under.splice(0).reverse()) {
        if (!step.fail) service = { ...service, ...post.patch };
        post.end(!step.fail);
      }
    }
    await flush();
    expect(under).toEqual([]);
    expect(service).toEqual(stored);
    expect(await Promise.all(results)).toEqual(outcomes);
  });
});
