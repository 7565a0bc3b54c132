import { describe, expect, it } from "vitest";
import { orderedLoad } from "@/lib/requests/ordered-load";
import { ReplyOrder } from "@/lib/requests/reply-order";

// A fetch whose answers the test gives out one by one.
function answers() {
  const waiting: Array<{ resolve: (v: string) => void; reject: (e: unknown) => void }> = [];
  const fetch = () => new Promise<string>((resolve, reject) => waiting.push({ resolve, reject }));
  return { fetch, waiting };
}
const turn = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("orderedLoad", () => {
  it.each([
    ["a load alone is taken", [], { ok: true, value: "a1" }, 1],
    ["a load a write answered after is asked again", ["write"], { ok: true, value: "a2" }, 2],
    ["a load a newer load replaced is dropped", ["load"], null, 2],
    ["a load the page dropped is dropped", ["drop"], null, 1],
  ] as const)("%s", async (_, between, expected, asked) => {
    const order = new ReplyOrder();
    const { fetch, waiting } = answers();
    const first = orderedLoad(order, fetch);
    for (const step of between) {
      if (step === "write") {
        order.startWrite();
        order.writeLanded();
      }
      if (step === "load") void orderedLoad(order, fetch);
      if (step === "drop") order.dropLoads();
    }
    waiting[0].resolve("a1");
    await turn();
    if (waiting.length > 1 && between[0] === "write") waiting[1].resolve("a2");
    expect(await first).toEqual(expected);
    expect(waiting).toHaveLength(asked);
  });

  it("a failure comes back only while the load is the newest", async () => {
    const order = new ReplyOrder();
    const { fetch, waiting } = answers();
    const first = orderedLoad(order, fetch);
    waiting[0].reject(new Error("down"));
    expect(await first).toEqual({ ok: false, error: new Error("down") });
    const second = orderedLoad(order, fetch);
    order.dropLoads();
    waiting[1].reject(new Error("down"));
    expect(await second).toBeNull();
  });
});
