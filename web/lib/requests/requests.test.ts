import { afterEach, describe, expect, it, vi } from "vitest";
import { type Outcome, Requests, applyFields, removeById, upsertById, writePending } from "@/lib/requests/requests";

// A stand-in service for one record: each request is held until the test answers it, and a write is
// carried out when it is answered (so the order of answers is the order the service applied them in).
function service(initial: string) {
  let stored = initial;
  const held: Array<{ kind: "load" | "write"; value?: string; signal: AbortSignal; answer: (fail?: boolean) => void }> = [];
  const request =
    (kind: "load" | "write", value?: string) =>
    (signal: AbortSignal): Promise<string> =>
      new Promise<string>((resolve, reject) => {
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

afterEach(() => {
  vi.useRealTimers();
});

describe("a load and a write of one key, in every order", () => {
  // Steps: "load" asks a load, "write" asks a write of "new", "answer load"/"answer write" answers the
  // oldest held one. The load ends showing the service's value after the write, whatever the order.
  it.each<[string, string[]]>([
    ["load answered before the write is asked", ["load", "answer load", "write", "answer write"]],
    ["write asked while the load is out, load answered first", ["load", "write", "answer load", "answer write", "answer load"]],
    ["write asked while the load is out, write answered first", ["load", "write", "answer write", "answer load"]],
    ["load asked while the write is out", ["write", "load", "answer write", "answer load"]],
  ])("%s", async (_, steps) => {
    const key = fresh("k");
    const svc = service("old");
    const requests = new Requests(60_000);
    let loaded: Promise<Outcome<string>> | undefined;
    let written: Promise<unknown> | undefined;
    for (const step of steps) {
      if (step === "load") loaded = requests.load(key, svc.load);
      else if (step === "write") written = requests.write(key, svc.write("new"));
      else svc.take(step === "answer load" ? "load" : "write").answer();
      await flush();
    }
    await written;
    // A load called off by the write is asked again: the service answers whatever is still held.
    let settled = false;
    void loaded?.finally(() => (settled = true));
    while (!settled) {
      for (const entry of svc.held.splice(0)) entry.answer();
      await flush();
    }
    const outcome = await loaded;
    expect(svc.held.filter((entry) => !entry.signal.aborted)).toEqual([]);
    expect(svc.stored()).toBe("new");
    if (steps.indexOf("answer load") < steps.indexOf("write")) expect(outcome).toEqual({ status: "ok", value: "old" });
    else expect(outcome).toEqual({ status: "ok", value: "new" });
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
    const requests = new Requests(60_000);
    const first = requests.write(key, svc.write("first"));
    const second = requests.write(key, svc.write("second"));
    await flush();
    // Only the first is sent until it is answered.
    expect(svc.held.map((entry) => entry.value)).toEqual(["first"]);
    expect(writePending(key)).toBe(true);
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
    expect(writePending(key)).toBe(false);
  });

  it("of other keys are under way together", async () => {
    const key = fresh("k");
    const other = fresh("o");
    const svc = service("none");
    const requests = new Requests(60_000);
    void requests.write(key, svc.write("a"));
    void requests.write(other, svc.write("b"));
    await flush();
    expect(svc.held.map((entry) => entry.value)).toEqual(["a", "b"]);
  });

  it("a replaceable write replaced while it waits is never sent", async () => {
    const key = fresh("k");
    const svc = service("none");
    const requests = new Requests(60_000);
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
    const requests = new Requests(60_000);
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
    const requests = new Requests(60_000);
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
    const a = new Requests(60_000).load(key, svc.load);
    const b = new Requests(60_000).load(key, svc.load);
    await flush();
    svc.take("load").answer();
    svc.take("load").answer();
    expect(await a).toEqual({ status: "ok", value: "v" });
    expect(await b).toEqual({ status: "ok", value: "v" });
  });

  it("report a failure, and a closed owner sends nothing", async () => {
    const key = fresh("k");
    const svc = service("v");
    const requests = new Requests(60_000);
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
    const requests = new Requests(1_000);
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
