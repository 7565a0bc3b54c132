// Requests held back for tests of slow and silent replies and of races (set up through POST /dev/holds),
// which the routes that honour them ask about with heldByDev.
import { randomUUID } from "node:crypto";
import { HttpError } from "./http.mjs";

// Per app: "<user id> <path>" -> {count, ms, released}; `released` is set for a hold the test ends itself.
export const holds = new WeakMap();
export const MAX_HOLD_MS = 120_000;

// Holds a test releases itself, by id: the requests held under it, and who waits for one to arrive.
const released = new Map();

// Registers a hold the test ends with releaseHold, and answers its id.
export function holdUntilReleased() {
  const id = randomUUID();
  released.set(id, { held: [], arrivals: [] });
  // A hold nobody releases ends on its own, so a failed test leaves no request hanging.
  setTimeout(() => releaseHold(id), MAX_HOLD_MS).unref();
  return id;
}

// Resolves once a request is held under `id` (true), or when `ms` have passed first (false).
export function requestArrived(id, ms) {
  const hold = released.get(id);
  if (!hold) return Promise.resolve(false);
  if (hold.held.length) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      hold.arrivals.splice(hold.arrivals.indexOf(arrived), 1);
      resolve(false);
    }, ms);
    const arrived = () => {
      clearTimeout(timer);
      resolve(true);
    };
    hold.arrivals.push(arrived);
  });
}

// Lets the requests held under `id` go on; answers whether there was such a hold.
export function releaseHold(id) {
  const hold = released.get(id);
  if (!hold) return false;
  released.delete(id);
  for (const go of hold.held) go();
  return true;
}

// Holds a request of the user `userId` (the caller by default) to `path` when a hold was asked for it:
// `ms` long (then it is carried out, whether or not the client still waits, as a slow service would),
// until the test releases it (then it is carried out), or, without either, until the client gives up,
// in which case nothing is done and nothing answered.
export async function heldByDev(app, ctx, path, userId = ctx.user?.id) {
  const key = `${userId} ${path}`;
  const hold = holds.get(app)?.get(key);
  if (!hold || userId === undefined) return;
  if (--hold.count <= 0) holds.get(app).delete(key);
  if (hold.ms !== null) {
    await new Promise((resolve) => setTimeout(resolve, hold.ms));
    return;
  }
  if (hold.released === undefined) {
    await new Promise((resolve) => ctx.req.socket.once("close", resolve));
    throw new HttpError(499, "client_gone");
  }
  const waiting = released.get(hold.released);
  if (!waiting) return; // released before the request came
  let onClose;
  const gone = new Promise((resolve) => ctx.req.socket.once("close", (onClose = () => resolve(true))));
  const go = new Promise((resolve) => waiting.held.push(() => resolve(false)));
  for (const arrived of waiting.arrivals.splice(0)) arrived();
  const clientGone = await Promise.race([go, gone]);
  ctx.req.socket.off("close", onClose);
  if (clientGone) throw new HttpError(499, "client_gone");
}
