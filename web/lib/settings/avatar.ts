// The public service that draws a default avatar from a seed; its address is a build setting.
export const AVATAR_SERVICE_URL: string = (process.env.NEXT_PUBLIC_AVATAR_SERVICE_URL ?? "https://api.dicebear.com").replace(/\/+$/, "");

export function generatedAvatarUrl(seed: string): string | null {
  if (!AVATAR_SERVICE_URL) return null;
  return `${AVATAR_SERVICE_URL}/7.x/avataaars/svg?seed=${encodeURIComponent(seed)}`;
}

// The name the account card shows: the display name, else the mailbox part of the address, else the fallback.
export function shownName(displayName: string | null | undefined, email: string | null | undefined, fallback: string): string {
  const name = displayName?.trim();
  if (name) return name;
  const local = email?.split("@")[0]?.trim();
  return local || fallback;
}
