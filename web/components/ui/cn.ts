import { twMerge } from "tailwind-merge";

// Joins class names, skipping the empty ones; of two Tailwind classes that set the same property, the
// later one wins, so a state's classes can override a base's.
export function cn(...parts: Array<string | false | null | undefined>): string {
  return twMerge(...parts);
}
