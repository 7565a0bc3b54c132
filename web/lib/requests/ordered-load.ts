// A load of one thing under its ReplyOrder, and the load a page makes of it at mount.
import { useEffect } from "react";
import type { ReplyOrder } from "@/lib/requests/reply-order";

export type LoadOutcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

// Asks until a copy can be shown: a copy asked before a write that has answered since is asked for
// again. Null when a newer load (or the page going) has taken its place; a failure comes back as such
// only while this load is the newest.
export async function orderedLoad<T>(order: ReplyOrder, fetch: () => Promise<T>): Promise<LoadOutcome<T> | null> {
  for (;;) {
    const ticket = order.startLoad();
    let outcome: LoadOutcome<T>;
    try {
      outcome = { ok: true, value: await fetch() };
    } catch (error) {
      outcome = { ok: false, error };
    }
    if (order.loadOutdatedByWrite(ticket)) continue;
    return order.loadIsCurrent(ticket) ? outcome : null;
  }
}

// Runs `load` once the mount has committed, so a mount that strict mode takes back at once sends
// nothing; the clean-up drops any reply still on the way.
export function useLoadAtMount(load: () => unknown, order: ReplyOrder) {
  useEffect(() => {
    let live = true;
    void Promise.resolve().then(() => {
      if (live) void load();
    });
    return () => {
      live = false;
      order.dropLoads();
    };
  }, [load, order]);
}
