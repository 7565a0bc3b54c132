import { invoke, listen } from "@/lib/native/bridge";

export const DEEP_LINK_EVENT = "deep-link://new-url";

function asLinks(value: unknown): string[] {
  if (Array.isArray(value)) return value.filter((link): link is string => typeof link === "string");
  return typeof value === "string" ? [value] : [];
}

// The links the program was started with; none when the shell cannot say.
export async function getStartDeepLinks(): Promise<string[]> {
  try {
    return asLinks(await invoke("plugin:deep-link|get_current"));
  } catch {
    return [];
  }
}

// Links forwarded later (a second launch); resolves with the function that ends the subscription.
export function onDeepLinks(handler: (links: string[]) => void): Promise<() => void> {
  return listen<unknown>(DEEP_LINK_EVENT, (payload) => handler(asLinks(payload)));
}
