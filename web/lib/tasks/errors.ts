// The message of a thrown error, when it carries one worth showing.
export function errorMessage(error: unknown): string | null {
  if (error instanceof Error && error.message.trim()) return error.message;
  return null;
}
