// A return path is only followed when it stays on our own origin. Browsers drop tabs and line breaks
// from addresses and read "\" as "/", so "/\t/evil" or "/\evil" would leave the origin: any control
// character or backslash anywhere makes the value unsafe.
const UNSAFE_CHARACTER = /[\u0000-\u001f\u007f\\]/;

export function normalizeSafeReturnPath(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  if (!trimmed.startsWith("/")) return null;
  if (trimmed[1] === "/") return null;
  if (UNSAFE_CHARACTER.test(trimmed)) return null;
  return trimmed;
}
