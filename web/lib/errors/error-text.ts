// The text a user sees for a thrown value: its message. An error's stack never goes on screen: in
// WebKit's engine (the desktop window) it holds only frames ("apiRequest@..."), in Chromium's it starts
// with the message again; either way it is for the console (logError), not for the user.
export function errorText(error: unknown, fallback?: string): string {
  if (typeof error === "string" && error.trim()) return error;
  if (typeof error === "object" && error !== null) {
    const { message } = error as { message?: unknown };
    if (typeof message === "string" && message.trim()) return message;
  }
  if (fallback !== undefined) return fallback;
  if (error === undefined || error === null || typeof error === "string") return "";
  if (isErrorLike(error)) return error.name;
  if (typeof error === "object") {
    try {
      return JSON.stringify(error, null, 2) ?? String(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}

// The whole value, stack included, for whoever reads the console.
export function logError(where: string, error: unknown): void {
  console.error(where, error);
}

// DOMException is not an Error in every engine; its name is what tells the failures apart.
function isErrorLike(value: unknown): value is { name: string } {
  return value instanceof Error || (typeof value === "object" && value !== null && typeof (value as { name?: unknown }).name === "string" && "stack" in value);
}
