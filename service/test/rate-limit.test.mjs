// The counting limits under a flood of fresh keys: a counted key is never forgotten to make room, and the
// table stays within its size.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { createLimiter } from "../lib/rate-limit.mjs";

describe("limiter", () => {
  it("keeps a key at its limit through a flood of fresh keys, counts the keys past its size together, and drops keys once their window is empty", () => {
    let clock = 0;
    const limiter = createLimiter({ limit: 2, windowMs: 1000, blockMs: 5000, now: () => clock, keysMax: 4 });
    assert.deepEqual([limiter.take("mailbox"), limiter.take("mailbox")], [0, 0]);
    // Blocked for longer than its window.
    for (let i = 0; i < 2; i++) limiter.fail("guessed");

    const fresh = Array.from({ length: 1000 }, (_, i) => limiter.take(`fresh-${i}`));
    // Two keys fit beside the two above; past them every fresh key shares one count of 2.
    assert.deepEqual(
      fresh.map((wait) => wait === 0),
      [true, true, true, true, ...Array(996).fill(false)],
    );
    assert.equal(limiter.size, 4 + 1);
    assert.equal(limiter.take("mailbox"), 1);
    assert.equal(limiter.blocked("guessed"), 5);

    // A window later the fresh keys and the mailbox have nothing left and are dropped when room is
    // needed; the blocked key stays until its block is over.
    clock = 1001;
    assert.equal(limiter.take("newcomer"), 0);
    assert.equal(limiter.blocked("guessed"), 4);
    assert.equal(limiter.take("mailbox"), 0);
    assert.ok(limiter.size <= 4, `${limiter.size} keys`);
  });

  it("blocks only the new keys that share the overflow, never a key the table holds or one it has never seen", () => {
    let clock = 0;
    const limiter = createLimiter({ limit: 3, windowMs: 60_000, now: () => clock, keysMax: 3 });
    // An account that failed once, and two that fill the table.
    assert.equal(limiter.attempt("held"), 0);
    limiter.fail("a");
    limiter.fail("b");

    // A flood of failures on fresh keys: past the table's size they are counted together, and the
    // shared count is blocked after its third.
    const flood = Array.from({ length: 50 }, (_, i) => limiter.attempt(`fresh-${i}`));
    assert.deepEqual(
      flood.map((wait) => wait === 0),
      [true, true, true, ...Array(47).fill(false)],
    );
    assert.equal(limiter.attempt("one more fresh"), 60);

    // The held key is counted in its own row: the overflow's block is not its own...
    assert.equal(limiter.blocked("held"), 0);
    assert.equal(limiter.blocked("never seen"), 0);
    assert.equal(limiter.attempt("held"), 0);
    // ...and its own failures still limit it.
    assert.equal(limiter.attempt("held"), 0);
    assert.equal(limiter.attempt("held"), 60);
    assert.equal(limiter.blocked("held"), 60);
    assert.equal(limiter.size, 3 + 1);
  });
});
