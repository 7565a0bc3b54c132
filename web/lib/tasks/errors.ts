// The message of a thrown error, when it carries one worth showing.
import { errorText } from "@/lib/errors/error-text";
export function errorMessage(error: unknown): string | null {
  return errorText(error, "") || null;
}
