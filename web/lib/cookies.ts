// Reads one cookie of the document: parts split on ";", trimmed, split at the first "=", the value
// percent-decoded (or kept as it is when it does not decode).
export function readCookie(name: string, cookieText?: string): string | undefined {
  const text = cookieText ?? (typeof document === "undefined" ? "" : document.cookie);
  if (!text) return undefined;
  for (const raw of text.split(";")) {
    const part = raw.trim();
    const eq = part.indexOf("=");
    if (eq < 0) continue;
    if (part.slice(0, eq) !== name) continue;
    const value = part.slice(eq + 1);
    try {
      return decodeURIComponent(value);
    } catch {
      return value;
    }
  }
  return undefined;
}
