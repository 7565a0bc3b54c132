// E-mail addresses: the form an address is stored in, and the key addresses are compared by, so that
// one mailbox is one account however it was typed.
//
// Stored keys are computed by a versioned key function. A version, once a migration has used it, never
// changes: a change to the comparison is a new version plus a migration that rekeys the stored rows
// (lib/schema.mjs), so accounts stored under an older key never become unfindable.
import { domainToASCII } from "node:url";

const MAX_LENGTH = 254;
// Invisible characters that no mailbox name is made of: soft hyphen, zero-width space and joiners,
// word joiner, byte order mark and the rest of Unicode's default-ignorable set.
const IGNORABLE = /\p{Default_Ignorable_Code_Point}/gu;
// Full stops that keyboards of other scripts type in place of ".".
const OTHER_FULL_STOPS = /[\u3002\uff0e\uff61]/g;
// What a local part may hold without quotes: anything but blanks, control characters and the
// characters that only a quoted local part may carry.
const UNQUOTED_LOCAL = /^[^\s\p{C}@"\\(),:;<>[\]]+$/u;
const DOMAIN_LABEL = /^[a-z0-9_](?:[a-z0-9_-]{0,61}[a-z0-9_])?$/;

// The local part without quotes when it needs none (`"quinn"` is `quinn`); null when it needs them or
// is not a local part at all.
function unquotedLocal(text) {
  let local = text;
  if (local.length >= 2 && local.startsWith('"') && local.endsWith('"')) {
    local = local.slice(1, -1).replace(/\\(.)/gu, "$1");
  }
  return UNQUOTED_LOCAL.test(local) ? local : null;
}

// The stored form of versions 2 and 3, or null when the text cannot be made an address: composed (NFC),
// without invisible characters, the local part as typed (unquoted when it needs no quotes), the domain
// lower-cased in its ASCII form with no trailing dots. Applying it to its own result changes nothing.
// Frozen with the keys built on it.
function storedFormV2(value) {
  if (typeof value !== "string" || !value.isWellFormed()) return null;
  const text = value.trim().normalize("NFC").replace(IGNORABLE, "");
  const at = text.lastIndexOf("@");
  if (at <= 0) return null;
  const local = unquotedLocal(text.slice(0, at));
  const domain = domainToASCII(
    text
      .slice(at + 1)
      .normalize("NFKC")
      .replace(OTHER_FULL_STOPS, ".")
      .replace(/\.+$/, "")
      .toLowerCase(),
  );
  if (!local || !domain) return null;
  const labels = domain.split(".");
  if (labels.length < 2 || !labels.every((label) => DOMAIN_LABEL.test(label))) return null;
  const email = `${local}@${domain}`;
  return email.length <= MAX_LENGTH ? email : null;
}

// An address as it is stored today, or null when it cannot be made one. Today's form is version 2's;
// storing addresses otherwise is a new function here, never an edit of the frozen one.
export function normalizeAddress(value) {
  return storedFormV2(value);
}

// Version 1: the stored form of its time with the local part's case folded. Frozen: used by the first
// migration that gave rows their keys.
function normalizeV1(text) {
  const trimmed = text.trim().normalize("NFC");
  const at = trimmed.lastIndexOf("@");
  if (at <= 0 || trimmed.length > MAX_LENGTH) return null;
  const domain = domainToASCII(
    trimmed
      .slice(at + 1)
      .replace(/\.$/, "")
      .toLowerCase(),
  );
  const email = `${trimmed.slice(0, at)}@${domain}`;
  if (!domain || email.length > MAX_LENGTH || !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) return null;
  return email;
}

export function emailKeyV1(email) {
  const stored = normalizeV1(email) ?? email;
  const at = stored.lastIndexOf("@");
  return `${stored.slice(0, at).toLowerCase().normalize("NFC")}${stored.slice(at)}`;
}

// Version 2: the stored form above, its local part with compatibility characters folded (full-width
// letters are letters) and case folded. Text that is no address is compared as it stands.
export function emailKeyV2(email) {
  const stored = storedFormV2(email);
  if (!stored) return email;
  const at = stored.lastIndexOf("@");
  return `${stored.slice(0, at).normalize("NFKC").toLowerCase().normalize("NFKC")}${stored.slice(at)}`;
}

// The Halfwidth and Fullwidth Forms block: letters, digits and signs of another width.
const OTHER_WIDTH = /[\uff01-\uffee]/gu;
const foldWidth = (text) => text.replace(OTHER_WIDTH, (c) => c.normalize("NFKC")).normalize("NFC");

// Version 3: the stored form of version 2, its local part with only width and case folded. Other
// compatibility characters (a long s, a ligature, a circled letter) are kept as they are: folded, they
// let one mailbox take another's key. Frozen: used by the migration that rekeyed version 2's rows.
export function emailKeyV3(email) {
  const stored = storedFormV2(email);
  if (!stored) return email;
  const at = stored.lastIndexOf("@");
  return `${foldWidth(stored.slice(0, at)).toLowerCase().normalize("NFC")}${stored.slice(at)}`;
}

// Whether a new account may take the address (stored form): its local part holds no character that
// compatibility folding would change, besides width, so it cannot pass for another mailbox.
export function lookAlikeFree(stored) {
  const local = stored.slice(0, stored.lastIndexOf("@"));
  return local.normalize("NFKC") === foldWidth(local);
}

// The key the service compares addresses by today.
export const currentEmailKey = emailKeyV3;
