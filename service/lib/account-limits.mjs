// Limits on guessing passwords and on sending mail, one set per service (see rate-limit.mjs).
//   Sign-in: the 10th wrong password within a minute for one account, or the 30th from one network
//   address (every user of this machine shares one), blocks further attempts there for a minute
//   (config.signInBlockMs), answered 429 "too_many_attempts" with Retry-After; a right password while
//   blocked is refused the same way, so the wait cannot be cut short by guessing.
//   Mail: 5 reset or confirmation mails an hour per mailbox, whether or not it has an account, so the
//   answer tells nothing about that; past them 429 "too_many_requests".
import { createLimiter, tooMany } from "./rate-limit.mjs";
import { emailKey } from "./users.mjs";

const MINUTE = 60_000;
const limitsByApp = new WeakMap();

function limitsOf(app) {
  let limits = limitsByApp.get(app);
  if (!limits) {
    const blockMs = app.config.signInBlockMs ?? MINUTE;
    limits = {
      account: createLimiter({ limit: 10, windowMs: MINUTE, blockMs }),
      address: createLimiter({ limit: 30, windowMs: MINUTE, blockMs }),
      mail: createLimiter({ limit: 5, windowMs: 60 * MINUTE }),
    };
    limitsByApp.set(app, limits);
  }
  return limits;
}

// What a sign-in attempt for `identifier` from this request is counted under.
function signInKeys(ctx, identifier) {
  const account = identifier.includes("@") ? emailKey(identifier) : identifier.toLowerCase();
  return { account, address: ctx.req.socket.remoteAddress ?? "" };
}

// Throws the 429 when sign-in is blocked for the account or the address. An attempt counts as wrong
// from the start, so attempts sent side by side cannot all slip in while their passwords are checked;
// call `succeeded()` after a right password, which takes it back.
export function signInAttempt(ctx, identifier) {
  const limits = limitsOf(ctx.app);
  const keys = signInKeys(ctx, identifier);
  const wait = Math.max(limits.account.blocked(keys.account), limits.address.blocked(keys.address));
  if (wait) throw tooMany("too_many_attempts", wait);
  limits.account.fail(keys.account);
  limits.address.fail(keys.address);
  return {
    succeeded() {
      limits.account.forget(keys.account);
      limits.address.undo(keys.address);
    },
  };
}

// Takes one of the mailbox's mails for the hour, or throws the 429.
export function takeMail(app, email) {
  const wait = limitsOf(app).mail.take(emailKey(email));
  if (wait) throw tooMany("too_many_requests", wait);
}
