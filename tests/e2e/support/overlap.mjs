// The overlap sweep's driver: a page's write pressed twice quickly, pressed again while its reply is
// held, and a load of the page held across a write, each in both orders of arrival; at the end what the
// service keeps and what the page shows must agree. Replies are held in the browser (the service has
// already stored the request; only its answer waits), so any page's write can be held without help from
// the service.
import { expect } from "@playwright/test";
import { callService } from "./signed-in.mjs";

// How long a second request is given to arrive while the first one's reply is held. A page that sends
// writes of one record one at a time never sends it; the sweep then releases the first.
const SECOND_REQUEST_MS = 1500;
// How long the replies held at a stop are given to be handed over to the page.
const HAND_OVER_MS = 10_000;

// Holds the replies of the requests that match `match` ({method, url: glob | RegExp | predicate}) once
// each has been answered by the service, up to `count` of them (later ones pass). Answers the handle:
// `arrived(n)` resolves once n replies are held, `release(i)` hands over the i-th held reply (by order of
// arrival), `releaseAll()` the rest, and `stop()` lets later requests through.
export async function holdReplies(page, match, { count = 1 } = {}) {
  const held = [];
  const waiters = [];
  const url = match.url;
  const handler = async (route, request) => {
    if ((match.method && request.method() !== match.method) || held.length >= count) return route.fallback();
    const entry = { go: null, handed: null };
    const gate = new Promise((resolve) => (entry.go = resolve));
    let handed;
    entry.handed = new Promise((resolve) => (handed = resolve));
    held.push(entry);
    let reply = null;
    try {
      reply = await route.fetch();
    } catch {
      // The page gave the request up (called off by a newer one): nothing to hand over.
    }
    entry.answered = true;
    for (const waiter of waiters.splice(0)) waiter();
    await gate;
    try {
      if (reply) await route.fulfill({ response: reply });
      else await route.abort();
    } catch {
      // The page is gone or the request was cancelled meanwhile.
    } finally {
      handed();
    }
  };
  await page.route(url, handler);
  const answered = () => held.filter((entry) => entry.answered).length;
  const handle = {
    count: () => answered(),
    async arrived(n = 1, timeout = 30_000) {
      const deadline = Date.now() + timeout;
      while (answered() < n) {
        const left = deadline - Date.now();
        if (left <= 0) return false;
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, left);
          waiters.push(() => {
            clearTimeout(timer);
            resolve();
          });
        });
      }
      return true;
    },
    release(i) {
      held[i]?.go();
    },
    releaseAll() {
      for (const entry of held) entry.go();
    },
    // A route still held when its handler is taken away goes on to the network: the service would get
    // the request a second time. So the held replies are handed over first (each has been fetched, so
    // this is quick; the deadline only covers a page that went away).
    async stop() {
      handle.releaseAll();
      let timer;
      await Promise.race([Promise.all(held.map((entry) => entry.handed)), new Promise((resolve) => (timer = setTimeout(resolve, HAND_OVER_MS)))]);
      clearTimeout(timer);
      await page.unroute(url, handler);
    },
  };
  return handle;
}

// Releases the held replies in `order`: "first" hands them over as they came, "last" the newest first.
// With "last", a second request is given a moment to arrive; a page that waits for the first reply
// before sending the next one is right to, and then the first is released.
async function releaseInOrder(hold, order) {
  if (order === "first") {
    await hold.arrived(1);
    hold.release(0);
    await hold.arrived(2, SECOND_REQUEST_MS);
    hold.release(1);
    return;
  }
  await hold.arrived(1);
  const both = await hold.arrived(2, SECOND_REQUEST_MS);
  if (both) hold.release(1);
  hold.release(0);
}

// The service as the seeding code uses it: a credentialed call from a page of the web origin.
export function serviceApi(page) {
  const call = async (method, path, body) => {
    const reply = await callService(page, method, path, body);
    if (reply.status >= 300) throw new Error(`${method} ${path} answered ${reply.status}: ${JSON.stringify(reply.data)}`);
    return reply.data;
  };
  return {
    get: (path) => call("GET", path),
    post: (path, body) => call("POST", path, body),
    patch: (path, body) => call("PATCH", path, body),
    put: (path, body) => call("PUT", path, body),
    delete: (path) => call("DELETE", path),
    raw: (method, path, body) => callService(page, method, path, body),
  };
}

// The cases a row makes, by name: each is run as a test of its own.
export function casesOf(row) {
  const cases = [];
  if (row.press) {
    cases.push({ name: "pressed twice quickly", run: pressedTwice });
    if (row.write) {
      cases.push({ name: "pressed again while its reply is held, replies in order", run: (c) => pressedWhileHeld(c, "first") });
      cases.push({ name: "pressed again while its reply is held, newest reply first", run: (c) => pressedWhileHeld(c, "last") });
    }
  }
  if (row.load && row.reload && (row.change ?? row.press)) {
    cases.push({ name: "a load held across a write, load answered first", run: (c) => loadAcrossWrite(c, "load") });
    cases.push({ name: "a load held across a write, write answered first", run: (c) => loadAcrossWrite(c, "write") });
  }
  return cases;
}

// Both sides agree once the page has settled: what the service keeps is what the row expects and what
// the page shows.
// `shownOf` gives what the page should show for what is stored when it differs (a choice left unsaved).
async function settle({ row, page, api, ctx }, expected, shownOf = (stored) => stored) {
  if (expected !== undefined) await expect.poll(() => row.stored({ api, ctx }), { message: `${row.name}: stored` }).toEqual(expected);
  const stored = await row.stored({ api, ctx });
  await expect.poll(() => row.shown({ page, ctx }), { message: `${row.name}: shown` }).toEqual(shownOf(stored));
  if (row.settled) await row.settled({ page, api, ctx });
}

async function pressedTwice(c) {
  const { row, page, ctx, api } = c;
  // The second press follows the first at once: `press` waits for nothing the first one brings.
  await row.press({ page, ctx, api, value: row.values?.[0], quick: true });
  await row.press({ page, ctx, api, value: row.values?.[0], quick: true });
  await settle(c, row.expectTwice?.({ ctx }));
}

async function pressedWhileHeld(c, order) {
  const { row, page, ctx, api } = c;
  const [a, b] = row.values ?? [undefined, undefined];
  const hold = await holdReplies(page, row.write, { count: 2 });
  try {
    await row.press({ page, ctx, api, value: a });
    expect(await hold.arrived(1), `${row.name}: the write reached the service`).toBe(true);
    await row.press({ page, ctx, api, value: b, whileHeld: true });
    await releaseInOrder(hold, order);
  } finally {
    await hold.stop();
  }
  await settle(c, row.expectHeld?.({ ctx, values: [a, b] }), (stored) => row.shownHeld?.({ stored, values: [a, b] }) ?? stored);
}

async function loadAcrossWrite(c, first) {
  const { row, page, ctx, api } = c;
  const change = row.change ?? row.press;
  const value = row.values?.[1];
  const load = await holdReplies(page, row.load, { count: 1 });
  const write = row.write ? await holdReplies(page, row.write, { count: 1 }) : null;
  try {
    await row.reload({ page, ctx, api });
    expect(await load.arrived(1), `${row.name}: the load reached the service`).toBe(true);
    await change({ page, ctx, api, value });
    if (write) expect(await write.arrived(1), `${row.name}: the write reached the service`).toBe(true);
    if (first === "load") {
      load.release(0);
      write?.release(0);
    } else {
      write?.release(0);
      load.release(0);
    }
  } finally {
    await load.stop();
    await write?.stop();
  }
  await settle(c, row.expectChange?.({ ctx, value }));
}
