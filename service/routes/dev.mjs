// Development helpers of the stand-in: the mail outbox, so testers can follow the links it sent. The
// mails hold live reset and sign-in links, so only a caller that can read the token file in the data
// folder (mode 0600) may list them: send it as "X-Larkspan-Dev-Token".
import { HttpError, Reply } from "../lib/http.mjs";
import { dataFolderSecret, safeEqual } from "../lib/crypto.mjs";
import { pushNotification } from "../lib/notifications.mjs";
import { findUserByEmail, normalizeEmail } from "../lib/users.mjs";
import { MAX_HOLD_MS, holdUntilReleased, holds, releaseHold, requestArrived } from "../lib/dev-holds.mjs";

export const DEV_TOKEN_FILE = "dev-outbox.token";

const devToken = (dataDir) => dataFolderSecret(dataDir, DEV_TOKEN_FILE);

export function register(router, app) {
  const token = devToken(app.config.dataDir);
  const checkToken = (ctx) => {
    const given = ctx.req.headers["x-larkspan-dev-token"];
    if (typeof given !== "string" || !token || !safeEqual(given, token)) throw new HttpError(403, "dev_token_required");
  };
  router.get(
    "/dev/outbox",
    (ctx) => {
      checkToken(ctx);
      return { items: app.outbox.list({ to: ctx.query.get("to") ?? undefined }) };
    },
    { auth: false },
  );
  // Holds the next `count` (default 1) requests of the user with `email` to `path`: `ms` long, until the
  // test releases them with `until_released` (answers the hold's id), or else until the client gives up.
  router.post(
    "/dev/holds",
    (ctx) => {
      checkToken(ctx);
      const { email, path: held, count = 1, ms = null, until_released: untilReleased = false } = ctx.body ?? {};
      const user = typeof email === "string" ? findUserByEmail(app.db, normalizeEmail(email)) : null;
      if (!user) throw new HttpError(404, "user_not_found");
      if (typeof held !== "string" || !held.startsWith("/") || held.length > 200) throw new HttpError(422, "validation_failed", { field: "path" });
      if (!Number.isInteger(count) || count < 1 || count > 100) throw new HttpError(422, "validation_failed", { field: "count" });
      if (ms !== null && (!Number.isInteger(ms) || ms < 0 || ms > MAX_HOLD_MS)) throw new HttpError(422, "validation_failed", { field: "ms" });
      if (typeof untilReleased !== "boolean" || (untilReleased && ms !== null)) throw new HttpError(422, "validation_failed", { field: "until_released" });
      if (!holds.has(app)) holds.set(app, new Map());
      const id = untilReleased ? holdUntilReleased() : undefined;
      holds.get(app).set(`${user.id} ${held}`, { count, ms, released: id });
      if (id) return new Reply({ status: 201, json: { id } });
    },
    { auth: false, csrf: false },
  );
  // Answers 204 once a request is held under the hold `id`, or 408 "not_arrived" after `wait_ms`
  // (default 30 s), so a test acts only while the request waits.
  router.post(
    "/dev/holds/arrived",
    async (ctx) => {
      checkToken(ctx);
      const { id, wait_ms: waitMs = 30_000 } = ctx.body ?? {};
      if (typeof id !== "string") throw new HttpError(422, "validation_failed", { field: "id" });
      if (!Number.isInteger(waitMs) || waitMs < 0 || waitMs > MAX_HOLD_MS) throw new HttpError(422, "validation_failed", { field: "wait_ms" });
      if (!(await requestArrived(id, waitMs))) throw new HttpError(408, "not_arrived");
    },
    { auth: false, csrf: false },
  );
  // Lets the requests held under the hold `id` go on.
  router.post(
    "/dev/holds/release",
    (ctx) => {
      checkToken(ctx);
      const { id } = ctx.body ?? {};
      if (typeof id !== "string" || !releaseHold(id)) throw new HttpError(404, "hold_not_found");
    },
    { auth: false, csrf: false },
  );
  // Raises a notification for the signed-in caller, as the service's own events would.
  router.post(
    "/dev/notifications",
    (ctx) => {
      checkToken(ctx);
      const { type, title, message, payload } = ctx.body ?? {};
      return new Reply({ status: 201, json: pushNotification(app.db, ctx.user.id, { type, title, message, payload }) });
    },
    { csrf: false },
  );
}
