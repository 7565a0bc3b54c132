// Requests held back for tests of slow and silent replies (set up through POST /dev/holds), which the
// routes that honour them ask about with heldByDev.
import { HttpError } from "./http.mjs";

// Requests held back for tests of slow and silent replies: per app, "<user id> <path>" -> {count, ms}.
export const holds = new WeakMap();
export const MAX_HOLD_MS = 120_000;

// Holds a request of the caller to `path` when a hold was asked for it: `ms` long (then it is carried out,
// whether or not the client still waits, as a slow service would), or, without `ms`, until the client
// gives up, in which case nothing is done and nothing answered.
export async function heldByDev(app, ctx, path) {
  const key = `${ctx.user.id} ${path}`;
  const hold = holds.get(app)?.get(key);
  if (!hold) return;
  if (--hold.count <= 0) holds.get(app).delete(key);
  if (hold.ms !== null) {
    await new Promise((resolve) => setTimeout(resolve, hold.ms));
    return;
  }
  await new Promise((resolve) => ctx.req.socket.once("close", resolve));
  throw new HttpError(499, "client_gone");
}
