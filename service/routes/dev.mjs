// Development helpers of the stand-in: the mail outbox, so testers can follow the links it sent. The
// mails hold live reset and sign-in links, so only a caller that can read the token file in the data
// folder (mode 0600) may list them: send it as "X-Larkspan-Dev-Token".
import fs from "node:fs";
import path from "node:path";
import { HttpError, Reply } from "../lib/http.mjs";
import { randomToken, safeEqual } from "../lib/crypto.mjs";
import { pushNotification } from "../lib/notifications.mjs";

export const DEV_TOKEN_FILE = "dev-outbox.token";

function devToken(dataDir) {
  const file = path.join(dataDir, DEV_TOKEN_FILE);
  try {
    fs.writeFileSync(file, randomToken(32), { mode: 0o600, flag: "wx" });
  } catch (error) {
    if (error.code !== "EEXIST") throw error;
  }
  // A file made by hand or an older copy gets the owner-only mode too.
  fs.chmodSync(file, 0o600);
  return fs.readFileSync(file, "utf8").trim();
}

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
