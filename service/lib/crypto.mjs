// Password hashing and random tokens.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { createFairQueue } from "./fair-queue.mjs";

const scrypt = promisify(crypto.scrypt);
const SCRYPT = { N: 16384, r: 8, p: 1, keylen: 64 };

// Every hash of the service waits its class's turn here (see fair-queue.mjs). Two at once leave the
// other threads of the pool to file reads and writes; a class (one account, or all addresses without
// one) waits with at most 64 others, which a minute's allowed attempts never reach.
const hashes = createFairQueue({ concurrency: 2, perClass: 64, total: 512 });

// `key` is the class the hash is filed under, `signal` gives it up (see fair-queue.mjs).
export async function hashPassword(password, { key = "", signal } = {}) {
  const salt = crypto.randomBytes(16);
  const hash = await hashes.run(key, () => scrypt(password, salt, SCRYPT.keylen, { N: SCRYPT.N, r: SCRYPT.r, p: SCRYPT.p }), { signal });
  return `scrypt$${SCRYPT.N}$${SCRYPT.r}$${SCRYPT.p}$${salt.toString("base64")}$${hash.toString("base64")}`;
}

// A known-shape hash used when the account does not exist, so a wrong e-mail costs as much as a wrong
// password and answers cannot be told apart by time.
let dummyHash;
export async function verifyPassword(password, stored, options = {}) {
  if (!stored) {
    dummyHash ??= await hashPassword("not-a-password-0");
    await verifyPassword(password, dummyHash, options);
    return false;
  }
  const [kind, n, r, p, saltText, hashText] = stored.split("$");
  if (kind !== "scrypt") return false;
  const expected = Buffer.from(hashText, "base64");
  const actual = await hashes.run(
    options.key ?? "",
    () => scrypt(password, Buffer.from(saltText, "base64"), expected.length, { N: Number(n), r: Number(r), p: Number(p) }),
    { signal: options.signal, started: options.started },
  );
  return crypto.timingSafeEqual(actual, expected);
}

export const randomToken = (bytes = 32) => crypto.randomBytes(bytes).toString("base64url");
export const newId = () => crypto.randomUUID();
export const sha256 = (text) => crypto.createHash("sha256").update(text).digest("hex");

export function safeEqual(a, b) {
  const left = Buffer.from(String(a));
  const right = Buffer.from(String(b));
  return left.length === right.length && crypto.timingSafeEqual(left, right);
}

export function hmac(key, text) {
  return crypto.createHmac("sha256", key).update(text).digest("base64url");
}

// Password rules shared by registration and reset; the first failing rule names the error code.
export function passwordProblem(password) {
  if (typeof password !== "string" || password.length < 8) return "password_too_short";
  if (!/[A-Za-z]/.test(password)) return "password_missing_letter";
  if (!/[0-9]/.test(password)) return "password_missing_digit";
  return null;
}

// A secret of this service kept in the file `name` of the data folder, readable by its owner only; made
// at the first start, never built in.
export function dataFolderSecret(dataDir, name) {
  const file = path.join(dataDir, name);
  try {
    fs.writeFileSync(file, randomToken(32), { mode: 0o600, flag: "wx" });
  } catch (error) {
    if (error.code !== "EEXIST") throw error;
  }
  // A file made by hand or an older copy gets the owner-only mode too.
  fs.chmodSync(file, 0o600);
  return fs.readFileSync(file, "utf8").trim();
}
