import { errorText, logError } from "@/lib/errors/error-text";

// Error texts and time limits shared by the local-runtime page's loads.

// The text of a failure for the page's error boxes: the error's message (its stack goes to the console;
// in the desktop window's engine a stack holds frames only and would tell the user nothing).
export function fullErrorText(error: unknown): string {
  logError("Local runtime:", error);
  return errorText(error);
}

// The same for a toast: its first two lines.
export function shortErrorText(error: unknown): string {
  return fullErrorText(error)
    .replace(/^Error:\s*/, "")
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "")
    .slice(0, 2)
    .join(" ");
}

// The failure text of the monitor: an error's name and message, else the value as text.
export function namedErrorText(error: unknown): string {
  return error instanceof Error ? `${error.name}: ${error.message}` : String(error);
}

export function withTimeLimit<T>(promise: Promise<T>, ms: number, code: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(code)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}
