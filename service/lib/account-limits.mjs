// Limits on guessing passwords and on sending mail, one set per service (see rate-limit.mjs). They hurt
// the one who exceeds them, not the other users of the machine, who all come from loopback.
//   Sign-in: a client that has signed in to an account holds a device cookie for it (HttpOnly, signed
//   with a key of the data folder over the account's password hash, so a new password revokes every
//   cookie issued before it; an account trusts its 20 newest). With it, only that client's own wrong
//   passwords count: the 10th within a minute blocks that cookie, and 30 within a minute over all the
//   account's cookies block them all. Without it, the 10th wrong password within a minute for one
//   account blocks clients without a cookie there. A block lasts a minute (signInBlockMs), answered 429
//   "too_many_attempts" with Retry-After; a right password while blocked is refused the same way, so the
//   wait cannot be cut short by guessing. Wrong passwords from one network address (all of loopback is
//   one) past 30 a minute make its next attempts without a cookie wait, longer with each (at most 5 s),
//   but never refuse them: guessing across many accounts is slowed, and a right password still gets in.
//   Mail: 5 reset or confirmation mails an hour per mailbox, whether or not it has an account, so the
//   answer tells nothing about that; past them 429 "too_many_requests". Mails the account's owner asks
//   for (signed in, or from a client with its device cookie) count for the mailbox too, but are limited
//   only by the owner's own 5 an hour, never by what others asked for. Reset requests past 10 a minute
//   from one client wait, longer with each (at most 5 s); a client is its device cookie where it has one
//   (any account's), and otherwise every client without one is one: all of loopback is one address, and
//   a client that could drop its cookie to count apart would never be held back.
import net from "node:net";
import { dataFolderSecret, hmac, randomToken, safeEqual, sha256 } from "./crypto.mjs";
import { createLimiter, createPace, createStoredLimiter, pause, tooMany } from "./rate-limit.mjs";
import { serializeCookie } from "./http.mjs";
import { emailKey, findUserById } from "./users.mjs";

const MINUTE = 60_000;
const DEVICE_COOKIE_PREFIX = "larkspan_device_";
const DEVICE_MAX_AGE_S = 180 * 24 * 3600;
const DEVICES_MAX = 20;
// Device cookies read from one request at most, to find the client that asks for a reset.
const DEVICE_COOKIES_READ = 20;
// Sent only with the account requests (sign-in, reset mails).
const DEVICE_COOKIE_PATH = "/api/v1/auth";
// Reset requests a minute a client makes before it is slowed; tests that count mails raise it.
const RESET_ALLOWANCE = Number(process.env.LARKSPAN_SERVICE_RESET_ALLOWANCE) || 10;
const limitsByApp = new WeakMap();

function limitsOf(app) {
  let limits = limitsByApp.get(app);
  if (!limits) {
    const blockMs = app.config.signInBlockMs ?? MINUTE;
    const { db } = app;
    limits = {
      // Accounts exist in the database, so their table needs no bound of its own.
      account: createLimiter({ limit: 10, windowMs: MINUTE, blockMs, keysMax: Infinity }),
      unknownAccount: createLimiter({ limit: 10, windowMs: MINUTE, blockMs }),
      device: createLimiter({ limit: 10, windowMs: MINUTE, blockMs }),
      trustedAccount: createLimiter({ limit: 30, windowMs: MINUTE, blockMs }),
      address: createPace({ allowance: 30, windowMs: MINUTE, stepMs: 250, maxMs: 5000 }),
      resets: createPace({ allowance: RESET_ALLOWANCE, windowMs: MINUTE, stepMs: 500, maxMs: 5000 }),
      mail: createStoredLimiter(db, { limit: 5, windowMs: 60 * MINUTE }),
      deviceKey: dataFolderSecret(app.config.dataDir, "device-cookie.key"),
      devices: {
        find: db.prepare("SELECT user_id FROM trusted_devices WHERE nonce_hash = ?").pluck(),
        insert: db.prepare("INSERT INTO trusted_devices (nonce_hash, user_id, created_at) VALUES (?, ?, ?)"),
        trim: db.prepare(
          "DELETE FROM trusted_devices WHERE user_id = ? AND nonce_hash NOT IN (SELECT nonce_hash FROM trusted_devices WHERE user_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?)",
        ),
        forget: db.prepare("DELETE FROM trusted_devices WHERE user_id = ?"),
      },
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
// Answers are kept for the addresses seen last (checking one costs more than the rest of a refused
// sign-in, and a flood comes from few addresses).
const addressKeys = new Map();
const ADDRESS_KEYS_MAX = 1024;
export function addressKey(remote) {
  const text = String(remote ?? "").toLowerCase();
  let key = addressKeys.get(text);
  if (key === undefined) {
    if (addressKeys.size >= ADDRESS_KEYS_MAX) addressKeys.clear();
    addressKeys.set(text, (key = addressKeyOf(text)));
  }
  return key;
}

function addressKeyOf(text) {
  const family = net.isIPv4(text) ? "ipv4" : net.isIPv6(text) ? "ipv6" : null;
  if (!family) return text;
  if (loopback.check(text, family)) return "loopback";
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/.exec(text);
  return mapped ? mapped[1] : text;
}

// The device cookie of an account: its name is the account's own, so one browser keeps one for each
// account signed in there; its value is when it was issued, a nonce and the signature over both with the
// account and its password hash.
const deviceCookieName = (key, userId) => `${DEVICE_COOKIE_PREFIX}${hmac(key, `device-name\n${userId}`).slice(0, 16)}`;
const deviceSignature = (key, user, issued, nonce) => hmac(key, `device\n${user.id}\n${issued}\n${nonce}\n${user.password_hash}`);
const DEVICE_VALUE = /^(\d{1,12})\.([A-Za-z0-9_-]{16,64})\.([A-Za-z0-9_-]{43})$/;

// The nonce of `value` when it is a live device cookie of `user` (one the account still trusts, signed
// over its password of now), else null.
function deviceNonce(limits, user, value) {
  const match = DEVICE_VALUE.exec(value ?? "");
  if (!user || !match) return null;
  const [, issued, nonce, signature] = match;
  if (Number(issued) * 1000 + DEVICE_MAX_AGE_S * 1000 <= Date.now()) return null;
  if (!safeEqual(signature, deviceSignature(limits.deviceKey, user, issued, nonce))) return null;
  return limits.devices.find.get(sha256(nonce)) === user.id ? nonce : null;
}

// The nonce of the request's device cookie for the account `user`, or null.
const trustedDevice = (ctx, limits, user) => (user ? deviceNonce(limits, user, ctx.cookies[deviceCookieName(limits.deviceKey, user.id)]) : null);

// The nonce of any device cookie of the request, whichever account it is for, or null.
function anyTrustedDevice(ctx, limits) {
  const values = Object.entries(ctx.cookies)
    .filter(([name]) => name.startsWith(DEVICE_COOKIE_PREFIX))
    .slice(0, DEVICE_COOKIES_READ);
  for (const [name, value] of values) {
    const nonce = DEVICE_VALUE.exec(value ?? "")?.[2];
    const userId = nonce && limits.devices.find.get(sha256(nonce));
    if (!userId || name !== deviceCookieName(limits.deviceKey, userId)) continue;
    if (deviceNonce(limits, findUserById(ctx.app.db, userId), value)) return nonce;
  }
  return null;
}

// Marks the caller's client as one that has signed in to the account `user` (its row as it stands): a
// client that holds a live cookie for it keeps that one; a new one makes the account forget its oldest
// past the 20 it trusts.
export function trustDevice(ctx, user) {
  const limits = limitsOf(ctx.app);
  if (trustedDevice(ctx, limits, user)) return;
  const issued = String(Math.floor(Date.now() / 1000));
  const nonce = randomToken(16);
  limits.devices.insert.run(sha256(nonce), user.id, Date.now());
  limits.devices.trim.run(user.id, user.id, DEVICES_MAX);
  const value = `${issued}.${nonce}.${deviceSignature(limits.deviceKey, user, issued, nonce)}`;
  ctx.setCookies.push(
    serializeCookie(deviceCookieName(limits.deviceKey, user.id), value, { httpOnly: true, maxAge: DEVICE_MAX_AGE_S, path: DEVICE_COOKIE_PATH }),
  );
}

// The account's clients are trusted no more (its password was reset).
export function forgetDevices(app, userId) {
  limitsOf(app).devices.forget.run(userId);
}

// Throws the 429 when sign-in to the account `holder` (the row of the mailbox's account, none for an
// unknown address) under `identifier` is blocked for this client, and waits the delay of the caller's
// network address. An attempt counts as wrong from the start, so attempts sent side by side cannot all
// slip in while their passwords are checked; call `succeeded()` after a right password, which takes it
// back. An attempt whose client leaves before its password is checked is taken back too: it learnt
// nothing, and a flood of such attempts would otherwise slow the address's honest sign-ins for a minute.
// Once its check has begun, though, it still counts for the network address: the hash is spent whether
// or not anyone is there for the answer, so a flood that leaves right after sending is slowed too.
// `hashing` is what the password check is filed under (see crypto.mjs): the trusted client, the account,
// or, for every address without an account, one class together, so that a flood over fresh addresses
// holds no account's sign-in behind it.
export async function signInAttempt(ctx, identifier, holder) {
  const limits = limitsOf(ctx.app);
  const device = trustedDevice(ctx, limits, holder);
  if (device) {
    const wait = Math.max(limits.device.blocked(device), limits.trustedAccount.blocked(holder.id));
    if (wait) throw tooMany("too_many_attempts", wait);
    limits.device.fail(device);
    limits.trustedAccount.fail(holder.id);
    return attempt(ctx, `device\n${device}`, {
      undo() {
        limits.device.undo(device);
        limits.trustedAccount.undo(holder.id);
      },
      succeeded() {
        limits.device.forget(device);
        limits.trustedAccount.undo(holder.id);
      },
    });
  }
  const account = identifier.includes("@") ? emailKey(identifier) : identifier.toLowerCase();
  // Addresses without an account are counted in a table of their own, so that a flood of them can
  // never crowd an account's count out of its table.
  const table = holder ? limits.account : limits.unknownAccount;
  const wait = table.attempt(account);
  if (wait) throw tooMany("too_many_attempts", wait);
  const address = addressKey(ctx.req.socket.remoteAddress);
  const delay = limits.address.count(address);
  const taken = attempt(ctx, holder ? `account\n${holder.id}` : "without an account", {
    undo(started) {
      table.undo(account);
      if (!started) limits.address.undo(address);
    },
    succeeded() {
      table.forget(account);
      limits.address.undo(address);
    },
  });
  await pause(delay, ctx.signal);
  return taken;
}

// The attempt's handle: `undo(started)` takes it back when its client leaves before its password is
// checked (`started`: once the check has begun).
function attempt(ctx, key, { undo, succeeded }) {
  let settled = false;
  let started = false;
  const onGone = () => settled || ((settled = true), undo(started));
  ctx.signal?.addEventListener("abort", onGone, { once: true });
  const settle = () => {
    settled = true;
    ctx.signal?.removeEventListener("abort", onGone);
  };
  return {
    hashing: { key, signal: ctx.signal, started: () => (started = true) },
    // The password was checked: the attempt counts whatever happens to the connection now.
    checked: settle,
    succeeded() {
      settle();
      succeeded();
    },
  };
}

// Waits the delay of the client asking for a reset mail (see the top).
export async function resetRequestPace(ctx) {
  const limits = limitsOf(ctx.app);
  const device = anyTrustedDevice(ctx, limits);
  await pause(limits.resets.count(device ? `device\n${device}` : "without a device"), ctx.signal);
}

// Takes one of the mailbox's mails for the hour, or throws the 429. `owner` is the account of the
// mailbox when its owner asks (signed in as it, or with its device cookie): then only the owner's own
// mails limit it.
export function takeMail(ctx, email, { owner = null } = {}) {
  const limits = limitsOf(ctx.app);
  const mailbox = `mailbox\n${emailKey(email)}`;
  if (owner && (ctx.user?.id === owner.id || trustedDevice(ctx, limits, owner))) {
    const wait = limits.mail.take(`owner\n${owner.id}`);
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
  return limitsOf(app).mail.take(`mailbox\n${emailKey(email)}`) === 0;
}
