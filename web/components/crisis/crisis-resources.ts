export type CrisisResourceType = "hotline" | "institution" | "self_help";

export type CrisisResource = {
  type: CrisisResourceType;
  name: string;
  description: string;
  contact: string | null;
  icon: string;
};

export type CrisisResources = {
  hotlines: CrisisResource[];
  institutions: CrisisResource[];
  self_help_tips: CrisisResource[];
  disclaimer: string;
};

// Shown when the service cannot be reached, so the page is never empty.
export const BUILT_IN_CRISIS_RESOURCES: CrisisResources = {
  hotlines: [
    { type: "hotline", name: "全国心理援助热线", description: "24小时心理危机干预热线", contact: "400-161-9995", icon: "phone" },
    { type: "hotline", name: "生命热线", description: "倾听、陪伴、支持", contact: "400-821-1215", icon: "heart" },
  ],
  institutions: [
    {
      type: "institution",
      name: "查找附近专业机构",
      description: "获取专业诊断和治疗",
      contact: `https://duckduckgo.com/?q=${encodeURIComponent("精神卫生中心")}`,
      icon: "map-pin",
    },
  ],
  self_help_tips: [
    { type: "self_help", name: "给朋友发个消息", description: "和信任的人聊聊天", contact: null, icon: "message-circle" },
    { type: "self_help", name: "深呼吸 1 分钟", description: "慢慢吸气，慢慢呼气", contact: null, icon: "wind" },
  ],
  disclaimer: "本应用仅作为自我管理工具，不提供医疗诊断或治疗。如果你感到极度痛苦、有自伤念头或处于紧急危机中，请立即寻求专业帮助。",
};

// Bounds what a reply can make the page draw.
const MAX_ITEMS = 50;
const MAX_TEXT = 2000;

function textOf(value: unknown): string {
  return typeof value === "string" ? value.slice(0, MAX_TEXT) : "";
}

function listOf(value: unknown, type: CrisisResourceType): CrisisResource[] {
  if (!Array.isArray(value)) return [];
  return value
    .slice(0, MAX_ITEMS)
    .filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null)
    .map((item) => ({
      type,
      name: textOf(item.name),
      description: textOf(item.description),
      contact: typeof item.contact === "string" ? item.contact.slice(0, MAX_TEXT) : null,
      icon: textOf(item.icon),
    }));
}

export function readCrisisResources(reply: unknown): CrisisResources {
  if (typeof reply !== "object" || reply === null) throw new Error("Invalid crisis resources response");
  const record = reply as Record<string, unknown>;
  return {
    hotlines: listOf(record.hotlines, "hotline"),
    institutions: listOf(record.institutions, "institution"),
    self_help_tips: listOf(record.self_help_tips, "self_help"),
    disclaimer: textOf(record.disclaimer),
  };
}

// Where pressing a hotline leads: a "tel:" contact as it is, a number of digits and hyphens as "tel:"
// with it; anything else nowhere.
export function hotlineTarget(contact: string | null): string | null {
  if (!contact) return null;
  if (contact.startsWith("tel:")) return contact;
  if (/^[0-9-]+$/.test(contact)) return `tel:${contact}`;
  return null;
}

export function institutionTarget(contact: string | null): string | null {
  return contact && contact.startsWith("http") ? contact : null;
}
