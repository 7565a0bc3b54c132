export type ApplyTranscriptOptions = { mode?: "append" | "replace"; separator?: string };

// Merges a spoken transcript into a text field's value. A line-break separator is never inserted: callers
// that pass "\n" get transcripts appended directly.
export function applyTranscript(text: string, transcript: string, { mode = "append", separator = " " }: ApplyTranscriptOptions = {}): string {
  const spoken = transcript.trim();
  if (!spoken) return text;
  if (mode === "replace" || text === "") return spoken;
  if (text.endsWith(separator) || text.endsWith("\n") || separator === "\n") return text + spoken;
  return text + separator + spoken;
}
