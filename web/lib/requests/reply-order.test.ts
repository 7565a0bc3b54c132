import { describe, expect, it } from "vitest";
import { ReplyOrder } from "@/lib/requests/reply-order";

type Step = "load" | "write" | "landed";

// Runs the steps in order ("load" asks a load, "write" starts a write, "landed" takes the reply of the
// last write started) and answers, for each load in the order asked, whether its reply may be taken
// and whether it lost only to a write.
function outcome(steps: Step[]) {
  const order = new ReplyOrder();
  const loads: number[] = [];
  for (const step of steps) {
    if (step === "load") loads.push(order.startLoad());
    else if (step === "write") order.startWrite();
    else order.writeLanded();
  }
  return loads.map((ticket) => [order.loadIsCurrent(ticket), order.loadOutdatedByWrite(ticket)]);
}

describe("ReplyOrder", () => {
  it.each<[string, Step[], boolean[][]]>([
    ["a lone load is taken", ["load"], [[true, false]]],
    [
      "only the newest of two loads is taken",
      ["load", "load"],
      [
        [false, false],
        [true, false],
      ],
    ],
    ["a load asked before a write that landed is outdated", ["load", "write", "landed"], [[false, true]]],
    ["a load asked while a write was on its way, the write landed since, is outdated", ["write", "load", "landed"], [[false, true]]],
    ["a load asked after a write landed is taken", ["write", "landed", "load"], [[true, false]]],
    ["a load asked while a write is still on its way is taken", ["write", "load"], [[true, false]]],
  ])("%s", (_name, steps, expected) => {
    expect(outcome(steps)).toEqual(expected);
  });

  it("says when every load under way lost to a landed write", () => {
    const order = new ReplyOrder();
    order.startWrite();
    order.startLoad();
    expect(order.loadsOutdated()).toBe(false);
    order.writeLanded();
    expect(order.loadsOutdated()).toBe(true);
  });
});
