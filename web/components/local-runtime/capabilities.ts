// Capability profiles and packs as the local-runtime page chooses them.
export const CAPABILITY_PROFILES = ["white_collar", "student", "custom"] as const;
export type CapabilityProfile = (typeof CAPABILITY_PROFILES)[number];

export const PROFILE_TEXT_KEYS: Record<CapabilityProfile, string> = { white_collar: "whiteCollar", student: "student", custom: "custom" };

const PROFILE_DEFAULTS: Record<CapabilityProfile, string[]> = {
  white_collar: ["office_bridge", "research_assistant"],
  student: ["learning_capture", "research_assistant"],
  custom: ["office_bridge", "research_assistant"],
};

export const CAPABILITY_PACKS: Array<{ id: string; level: "P1" | "P2" }> = [
  { id: "office_bridge", level: "P1" },
  { id: "research_assistant", level: "P1" },
  { id: "learning_capture", level: "P1" },
  { id: "advanced_automation", level: "P2" },
];
const KNOWN_PACKS = new Set(CAPABILITY_PACKS.map((pack) => pack.id));

export function defaultPacks(profile: unknown): string[] {
  const key = (CAPABILITY_PROFILES as readonly string[]).includes(profile as string) ? (profile as CapabilityProfile) : "white_collar";
  return [...PROFILE_DEFAULTS[key]];
}

export function normalizePacks(packs: unknown, profile: unknown): string[] {
  if (!Array.isArray(packs)) return defaultPacks(profile);
  const out: string[] = [];
  for (const entry of packs) {
    const id = String(entry ?? "").trim();
    if (id !== "" && KNOWN_PACKS.has(id) && !out.includes(id)) out.push(id);
  }
  return out.length > 0 ? out : defaultPacks(profile);
}

export function sameSet(a: string[], b: string[]): boolean {
  if (a.length !== b.length) return false;
  const x = [...a].sort();
  const y = [...b].sort();
  return x.every((value, index) => value === y[index]);
}

export function defaultDeviceName(platform?: string | null): string {
  return platform ? `This ${platform} Device` : "This Larkspan Device";
}

const present = (value: unknown): value is string => typeof value === "string" && value !== "";

// The web service's choice wins over the daemon's; an empty value counts as absent.
export function resolveProfile(preferences: { local_capability_profile?: unknown } | null, statusProfile: unknown): string {
  if (preferences && present(preferences.local_capability_profile)) return preferences.local_capability_profile;
  if (present(statusProfile)) return statusProfile;
  return "white_collar";
}

export function resolveSelectedPacks(preferences: { local_enabled_capability_packs?: unknown } | null, statusPacks: unknown, profile: string): string[] {
  if (preferences && Array.isArray(preferences.local_enabled_capability_packs)) return normalizePacks(preferences.local_enabled_capability_packs, profile);
  return normalizePacks(statusPacks, profile);
}
