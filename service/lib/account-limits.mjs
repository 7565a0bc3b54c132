// Limits on guessing passwords and on sending mail, one set per service (see rate-limit.mjs). They hurt
// the one who exceeds them, not the other users of the machine, who all come from loopback.
//   Sign-in: a client that has signed in to an account before holds a device cookie for it (HttpOnly,
//   signed with a key of the data folder, one per account). With it, only that client's own wrong
//   passwords count: the 10th within a minute blocks that cookie. Without it, the 10th wrong password
//   within a minute for one account, or the 30th from one network address (all of loopback is one),
//   blocks clients without a cookie there. A block lasts a minute (signInBlockMs), answered 429
//   "too_many_attempts" with Retry-After; a right password while blocked is refused the same way, so the
//   wait cannot be cut short by guessing.
//   Mail: 5 reset or confirmation mails an hour per mailbox, whether or not it has an account, so the
//   answer tells nothing about that; past them 429 "too_many_requests". Mails the account's owner asks
//   for (signed in, or from a client with its device cookie) count for the mailbox too, but are limited
//   only by the owner's own 5 an hour, never by what others asked for.
import net from "node:net";
import { dataFolderSecret, hmac, randomToken, safeEqual } from "./crypto.mjs";
import { createLimiter, tooMany } from "./rate-limit.mjs";
import { serializeCookie } from "./http.mjs";
import { emailKey } from "./users.mjs";

const MINUTE = 60_000;
const DEVICE_COOKIE_PREFIX = "larkspan_device_";
const DEVICE_MAX_AGE_S = 180 * 24 * 3600;
// Sent only with the account requests (sign-in, reset mails).
const DEVICE_COOKIE_PATH = "/api/v1/auth";
const limitsByApp = new WeakMap();

function limitsOf(app) {
  let limits = limitsByApp.get(app);
  if (!limits) {
    const blockMs = app.config.signInBlockMs ?? MINUTE;
    limits = {
      account: createLimiter({ limit: 10, windowMs: MINUTE, blockMs }),
      address: createLimiter({ limit: 30, windowMs: MINUTE, blockMs }),
      device: createLimiter({ limit: 10, windowMs: MINUTE, blockMs }),
      mail: createLimiter({ limit: 5, windowMs: 60 * MINUTE }),
      ownMail: createLimiter({ limit: 5, windowMs: 60 * MINUTE }),
      deviceKey: dataFolderSecret(app.config.dataDir, "device-cookie.key"),
    };
    limitsByApp.set(app, limits);
  }
  return limits;
}

const loopback = new net.BlockList();
loopback.addSubnet("127.0.0.0", 8, "ipv4");
loopback.addAddress("::1", "ipv6");

// The network address a request is counted under: every loopback address (127.0.0.0/8, ::1 and their
// IPv4-mapped forms) is one, as they are one machine; an IPv4-mapped address is its IPv4 address.
export function addressKey(remote) {
  const text = String(remote ?? "").toLowerCase();
  const family = net.isIPv4(text) ? "ipv4" : net.isIPv6(text) ? "ipv6" : null;
  if (!family) return text;
  if (loopback.check(text, family)) return "loopback";
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/.exec(text);
  return mapped ? mapped[1] : text;
}

// The device cookie of an account: its name is the account's own, so one browser keeps one for each
// account signed in there; its value is when it was issued, a nonce and the signature over both with
// the account.
const deviceCookieName = (key, userId) => `${DEVICE_COOKIE_PREFIX}${hmac(key, `device-name\n${userId}`).slice(0, 16)}`;
const deviceSignature = (key, userId, issued, nonce) => hmac(key, `device\n${userId}\n${issued}\n${nonce}`);

// The nonce of the request's valid device cookie for the account `userId`, or null.
function trustedDevice(ctx, limits, userId) {
  if (!userId) return null;
  const value = ctx.cookies[deviceCookieName(limits.deviceKey, userId)];
  const match = /^(\d{1,12})\.([A-Za-z0-9_-]{16,64})\.([A-Za-z0-9_-]{43})$/.exec(value ?? "");
  if (!match) return null;
  const [, issued, nonce, signature] = match;
  if (Number(issued) * 1000 + DEVICE_MAX_AGE_S * 1000 <= Date.now()) return null;
  return safeEqual(signature, deviceSignature(limits.deviceKey, userId, issued, nonce)) ? `${userId}:${nonce}` : null;
}

// Marks the caller's client as one that has signed in to `userId`.
export function trustDevice(ctx, userId) {
  const { deviceKey } = limitsOf(ctx.app);
  const issued = String(Math.floor(Date.now() / 1000));
  const nonce = randomToken(16);
  const value = `${issued}.${nonce}.${deviceSignature(deviceKey, userId, issued, nonce)}`;
  ctx.setCookies.push(serializeCookie(deviceCookieName(deviceKey, userId), value, { httpOnly: true, maxAge: DEVICE_MAX_AGE_S, path: DEVICE_COOKIE_PATH }));
}

// Throws the 429 when sign-in to the account `userId` (none for an unknown address) under
// `identifier` is blocked for this client. An attempt counts as wrong from the start, so attempts sent
// side by side cannot all slip in while their passwords are checked; call `succeeded()` after a right
// password, which takes it back.
export function signInAttempt(ctx, identifier, userId) {
  const limits = limitsOf(ctx.app);
  const device = trustedDevice(ctx, limits, userId);
  if (device) {
    const wait = limits.device.blocked(device);
    if (wait) throw tooMany("too_many_attempts", wait);
    limits.device.fail(device);
    return { succeeded: () => limits.device.forget(device) };
  }
  const account = identifier.includes("@") ? emailKey(identifier) : identifier.toLowerCase();
  const address = addressKey(ctx.req.socket.remoteAddress);
  const wait = Math.max(limits.account.blocked(account), limits.address.blocked(address));
  if (wait) throw tooMany("too_many_attempts", wait);
  limits.account.fail(account);
  limits.address.fail(address);
  return {
    succeeded() {
      limits.account.forget(account);
      limits.address.undo(address);
    },
  };
}

// Takes one of the mailbox's mails for the hour, or throws the 429. `owner` is the account of the
// mailbox when its owner asks (signed in as it, or with its device cookie): then only the owner's own
// mails limit it. Answers whether a mail may go.
export function takeMail(ctx, email, { owner = null } = {}) {
  const limits = limitsOf(ctx.app);
  const mailbox = emailKey(email);
  if (owner && (ctx.user?.id === owner.id || trustedDevice(ctx, limits, owner.id))) {
    const wait = limits.ownMail.take(owner.id);
    if (wait) throw tooMany("too_many_requests", wait);
    limits.mail.note(mailbox);
    return;
  }
  const wait = limits.mail.take(mailbox);
  if (wait) throw tooMany("too_many_requests", wait);
}

// Counts a mail the service sends on its own (a new account's confirmation) for its mailbox: answers
// false, counting nothing, when the mailbox has had its mails for the hour.
export function mailAllowed(app, email) {
  return limitsOf(app).mail.take(emailKey(email)) === 0;
}
