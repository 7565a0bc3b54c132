import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type Outcome, RequestStore, Requests, applyFields, removeById, upsertById } from "@/lib/requests/requests";

// A stand-in service for one record: each request is held until the test answers it, and a write is
// carried out when it is answered (so the order of answers is the order the service applied them in).
// A request its caller aborts fails at once on the caller's side, as fetch does, unless `deaf` (a request
// that does not listen to its signal); the service may still answer it, and carry a write out.
function service(initial: string, { deaf = false }: { deaf?: boolean } = {}) {
  let stored = initial;
  const held: Array<{ kind: "load" | "write"; value?: string; signal: AbortSignal; answer: (fail?: boolean) => void }> = [];
  const request =
    (kind: "load" | "write", value?: string) =>
    (signal: AbortSignal): Promise<string> =>
      new Promise<string>((resolve, reject) => {
        if (!deaf) signal.addEventListener("abort", () => reject(signal.reason), { once: true });
        held.push({
          kind,
          value,
          signal,
          answer: (fail) => {
            if (fail) return reject(new Error(`${kind} failed`));
            if (kind === "write" && value !== undefined) stored = value;
            resolve(stored);
          },
        });
      });
  return {
    load: request("load"),
    write: (value: string) => request("write", value),
    held,
    stored: () => stored,
    // The held request of that kind that was sent `nth` (0 = first); the service answers a request the
    // client called off too.
    take(kind: "load" | "write", nth = 0) {
      const live = held.filter((entry) => entry.kind === kind);
      const entry = live[nth];
      if (!entry) throw new Error(`no ${kind} #${nth} held (${held.length} held in all)`);
      held.splice(held.indexOf(entry), 1);
      return entry;
    },
  };
}

// Keys are shared by every owner in the module, so each test has keys of its own.
let keyCount = 0;
const fresh = (name: string) => `${name}#${++keyCount}`;

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

// Each test has a store of its own, as each page tree has.
let store: RequestStore;
beforeEach(() => {
  store = new RequestStore();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("loads and writes of one key, in every order", () => {
  // Steps: "load" asks a load, "write X" asks a write of X, "answer load"/"answer write" answers the
  // oldest held one (a load the client called off included). Once every step is done, whatever is
  // still held is answered until the load ends; it must show `expected`.
  it.each<[string, string[], string]>([
    ["load answered before the write is asked", ["load", "answer load", "write new", "answer write"], "old"],
    ["write asked while the load is out, load answered first", ["load", "write new", "answer load", "answer write", "answer load"], "new"],
    ["write asked while the load is out, write answered first", ["load", "write new", "answer write", "answer load"], "new"],
    ["load asked while the write is out", ["write new", "load", "answer write", "answer load"], "new"],
    [
      "a load waited for write A; A lands; write B starts while the load is out",
      ["write A", "load", "answer write", "write B", "answer load", "answer write", "answer load"],
      "B",
    ],
    ["a load waited for write A; A lands; write B starts before the load is answered", ["write A", "load", "answer write", "write B", "answer write"], "B"],
    ["a load waits for writes A and B", ["write A", "load", "write B", "answer write", "answer write", "answer load"], "B"],
  ])("%s", async (_, steps, expected) => {
    const key = fresh("k");
    const svc = service("old");
    const requests = new Requests(store, 60_000);
    let loaded: Promise<Outcome<string>> | undefined;
    const written: Array<Promise<unknown>> = [];
    for (const step of steps) {
      if (step === "load") loaded = requests.load(key, svc.load);
      else if (step.startsWith("write ")) written.push(requests.write(key, svc.write(step.slice(6))));
      else svc.take(step === "answer load" ? "load" : "write").answer();
      await flush();
    }
    await Promise.all(written);
    let settled = false;
    void loaded?.finally(() => (settled = true));
    while (!settled) {
      for (const entry of svc.held.splice(0)) entry.answer();
      await flush();
    }
    expect(svc.held.filter((entry) => !entry.signal.aborted)).toEqual([]);
    expect(await loaded).toEqual({ status: "ok", value: expected });
    // The key's state is gone once nothing uses it.
    expect(store.idle).toBe(true);
    expect(store.writePending(key)).toBe(false);
  });
});

describe("a write past its deadline", () => {
  // A (deadline 1 s) and B (deadline 60 s) are asked together; A's deadline passes while it is out.
  // `deaf`: A's request does not end at its abort, only when the service answers it.
  it.each<[string, { deaf: boolean }]>([
    ["whose request ends at the abort passes the turn at once", { deaf: false }],
    ["whose request is still on the wire keeps the turn until it is answered", { deaf: true }],
  ])("%s", async (_, { deaf }) => {
    vi.useFakeTimers();
    const key = fresh("k");
    const svc = service("none", { deaf });
    const requests = new Requests(store, 60_000);
    const a = requests.write(key, svc.write("A"), { timeoutMs: 1_000 });
    const b = requests.write(key, svc.write("B"));
    await vi.advanceTimersByTimeAsync(1_001);
    const first = await a;
    expect(first.status).toBe("error");
    expect((first as { error: DOMException }).error.name).toBe("TimeoutError");
    expect(svc.held[0]?.signal.aborted).toBe(true);
    if (deaf) {
      // B is not sent while A may still land: A landing after B would undo B.
      expect(svc.held.map((entry) => entry.value)).toEqual(["A"]);
      svc.take("write").answer();
      await vi.advanceTimersByTimeAsync(0);
    } else svc.take("write");
    expect(svc.held.map((entry) => entry.value)).toEqual(["B"]);
    svc.take("write").answer();
    expect((await b).status).toBe("ok");
    expect(svc.stored()).toBe("B");
    await vi.advanceTimersByTimeAsync(0);
    expect(store.writePending(key)).toBe(false);
  });

  it("while waiting for its turn is never sent, and keeps its place until the write before it ends", async () => {
    vi.useFakeTimers();
    const key = fresh("k");
    const svc = service("none");
    const requests = new Requests(store, 60_000);
    const a = requests.write(key, svc.write("A"));
    const b = requests.write(key, svc.write("B"), { timeoutMs: 1_000 });
    await vi.advanceTimersByTimeAsync(1_001);
    expect((await b).status).toBe("error");
    const c = requests.write(key, svc.write("C"));
    await vi.advanceTimersByTimeAsync(0);
    expect(svc.held.map((entry) => entry.value)).toEqual(["A"]);
    svc.take("write").answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(svc.held.map((entry) => entry.value)).toEqual(["C"]);
    svc.take("write").answer();
    expect([(await a).status, (await c).status]).toEqual(["ok", "ok"]);
    expect(svc.stored()).toBe("C");
  });
});

describe("a quit", () => {
  it("sends a deferred write at once, and waits for the writes under way and those their replies start", async () => {
    const key = fresh("k");
    const svc = service("none");
    const requests = new Requests(store, 60_000);
    // Under way when the quit comes: its reply starts one more write (a save queued behind it).
    void requests.write(key, svc.write("typed")).then(() => requests.write(key, svc.write("typed more")));
    let ran = 0;
    const later = requests.defer(() => {
      ran += 1;
      return requests.write(fresh("other"), svc.write("pending"));
    }, 60_000);
    let flushed = false;
    const flushing = store.flush().then(() => (flushed = true));
    await flush();
    expect(ran).toBe(1);
    expect(svc.held.map((entry) => entry.value).sort()).toEqual(["pending", "typed"]);
    for (const entry of svc.held.splice(0)) entry.answer();
    await flush();
    expect(flushed).toBe(false);
    expect(svc.held.map((entry) => entry.value)).toEqual(["typed more"]);
    svc.take("write").answer();
    await flushing;
    // Already sent: neither its timer nor a second quit sends it again.
    later.now();
    await store.flush();
    expect(ran).toBe(1);
    expect(store.idle).toBe(true);
  });

  it("sends nothing that was cancelled", async () => {
    const requests = new Requests(store, 60_000);
    let ran = false;
    requests
      .defer(() => {
        ran = true;
      }, 60_000)
      .cancel();
    await store.flush();
    expect(ran).toBe(false);
  });
});

describe("writes of one key", () => {
  it.each<[string, Array<"ok" | "fail">, string]>([
    ["both succeed", ["ok", "ok"], "second"],
    ["the first fails", ["fail", "ok"], "second"],
    ["the second fails", ["ok", "fail"], "first"],
  ])("go one at a time in order: %s", async (_, results, stored) => {
    const key = fresh("k");
    const svc = service("none");
    const requests = new Requests(store, 60_000);
    const first = requests.write(key, svc.write("first"));
    const second = requests.write(key, svc.write("second"));
    await flush();
    // Only the first is sent until it is answered.
    expect(svc.held.map((entry) => entry.value)).toEqual(["first"]);
    expect(store.writePending(key)).toBe(true);
    svc.take("write").answer(results[0] === "fail");
    await flush();
    expect(svc.held.map((entry) => entry.value)).toEqual(["second"]);
    svc.take("write").answer(results[1] === "fail");
    const [a, b] = await Promise.all([first, second]);
    expect(a.status).toBe(results[0] === "ok" ? "ok" : "error");
    expect(a.newest).toBe(false);
    expect(b.status).toBe(results[1] === "ok" ? "ok" : "error");
    expect(b.newest).toBe(true);
    expect(svc.stored()).toBe(stored);
    expect(store.writePending(key)).toBe(false);
  });

  it("of other keys are under way together", async () => {
    const key = fresh("k");
    const other = fresh("o");
    const svc = service("none");
    const requests = new Requests(store, 60_000);
    void requests.write(key, svc.write("a"));
    void requests.write(other, svc.write("b"));
    await flush();
    expect(svc.held.map((entry) => entry.value)).toEqual(["a", "b"]);
  });

  it("a replaceable write replaced while it waits is never sent", async () => {
    const key = fresh("k");
    const svc = service("none");
    const requests = new Requests(store, 60_000);
    const first = requests.write(key, svc.write("1"), { replaceable: true });
    const second = requests.write(key, svc.write("2"), { replaceable: true });
    const third = requests.write(key, svc.write("3"), { replaceable: true });
    await flush();
    svc.take("write").answer();
    await flush();
    svc.take("write").answer();
    expect((await first).status).toBe("ok");
    expect((await second).status).toBe("cancelled");
    expect(await third).toEqual({ status: "ok", value: "3", newest: true });
    expect(svc.held).toEqual([]);
  });

  it("outlive their owner's close, which ends only its loads", async () => {
    const key = fresh("k");
    const other = fresh("o");
    const svc = service("old");
    const requests = new Requests(store, 60_000);
    const written = requests.write(key, svc.write("new"));
    const loaded = requests.load(other, svc.load);
    await flush();
    requests.close();
    svc.take("write").answer();
    expect(await loaded).toEqual({ status: "cancelled" });
    expect((await written).status).toBe("ok");
    expect(svc.stored()).toBe("new");
  });
});

describe("loads", () => {
  it.each<[string, (requests: Requests, key: string) => void]>([
    ["a newer load of the key", (requests, key) => void requests.load(key, () => new Promise(() => undefined))],
    ["cancelling the key", (requests, key) => requests.cancel(key)],
    ["closing the owner", (requests) => requests.close()],
  ])("are cancelled by %s, and show nothing", async (_, act) => {
    const key = fresh("k");
    const svc = service("v");
    const requests = new Requests(store, 60_000);
    const loaded = requests.load(key, svc.load);
    await flush();
    act(requests, key);
    await flush();
    expect(await loaded).toEqual({ status: "cancelled" });
    expect(svc.held[0]?.signal.aborted).toBe(true);
  });

  it("of the same key by two owners do not cancel each other", async () => {
    const key = fresh("k");
    const svc = service("v");
    const a = new Requests(store, 60_000).load(key, svc.load);
    const b = new Requests(store, 60_000).load(key, svc.load);
    await flush();
    svc.take("load").answer();
    svc.take("load").answer();
    expect(await a).toEqual({ status: "ok", value: "v" });
    expect(await b).toEqual({ status: "ok", value: "v" });
  });

  it("report a failure, and a closed owner sends nothing", async () => {
    const key = fresh("k");
    const svc = service("v");
    const requests = new Requests(store, 60_000);
    const loaded = requests.load(key, svc.load);
    await flush();
    svc.take("load").answer(true);
    expect(await loaded).toMatchObject({ status: "error", error: new Error("load failed") });
    requests.close();
    expect(await requests.load(key, svc.load)).toEqual({ status: "cancelled" });
    expect(svc.held).toEqual([]);
  });
});

describe("deadlines, counted from the ask", () => {
  it.each<[string, (requests: Requests, svc: ReturnType<typeof service>, key: string) => Promise<Outcome<string>>]>([
    ["a load that is never answered", (requests, svc, key) => requests.load(key, svc.load)],
    [
      "a load waiting behind a write that is never answered",
      (requests, svc, key) => {
        void requests.write(key, svc.write("x"), { timeoutMs: 60_000 });
        return requests.load(key, svc.load);
      },
    ],
    ["a write that is never answered", (requests, svc, key) => requests.write(key, svc.write("x"))],
  ])("%s fails as a TimeoutError", async (_, ask) => {
    const key = fresh("k");
    vi.useFakeTimers();
    const svc = service("v");
    const requests = new Requests(store, 1_000);
    const outcome = ask(requests, svc, key);
    await vi.advanceTimersByTimeAsync(1_001);
    const result = await outcome;
    expect(result.status).toBe("error");
    expect((result as { error: DOMException }).error.name).toBe("TimeoutError");
  });
});

describe("applying replies by what they hold", () => {
  const list = [
    { id: 1, title: "a" },
    { id: 2, title: "b" },
  ];
  it.each([
    ["replaces the item of its id in place", upsertById(list, { id: 1, title: "A" }), [{ id: 1, title: "A" }, list[1]]],
    ["adds an item not there yet", upsertById(list, { id: 3, title: "c" }), [...list, { id: 3, title: "c" }]],
    ["an item already there is not added twice", upsertById(upsertById(list, { id: 3, title: "c" }), { id: 3, title: "c" }), [...list, { id: 3, title: "c" }]],
    ["removes by id", removeById(list, 2), [list[0]]],
    [
      "takes only the asked fields",
      applyFields({ id: 1, title: "mine", note: "kept" }, { title: "theirs", note: "older" }, ["title"]),
      { id: 1, title: "theirs", note: "kept" },
    ],
  ])("%s", (_, actual, expected) => {
    expect(actual).toEqual(expected);
  });
});
