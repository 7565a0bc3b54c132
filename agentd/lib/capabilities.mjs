// Capability profiles, packs and the skills each pack recommends.
import { isPlainObject } from "./files.mjs";

export const PROFILE_DEFAULT_PACKS = {
  white_collar: ["office_bridge", "research_assistant"],
  student: ["learning_capture", "research_assistant"],
  custom: ["office_bridge", "research_assistant"],
};

export const PACK_SKILLS = {
  office_bridge: ["Word / DOCX", "Excel / XLSX", "Nano Pdf"],
  learning_capture: ["Obsidian", "Summarize", "Openai Whisper"],
  research_assistant: ["Summarize", "Multi Search Engine", "Openai Whisper"],
  advanced_automation: ["Agent Browser", "API Gateway", "mcporter", "Skill Vetter", "Find Skills"],
};

export function resolveCapabilities(config) {
  const capabilities = isPlainObject(config.capabilities) ? config.capabilities : undefined;
  const text = typeof capabilities?.profile === "string" ? capabilities.profile.trim() : "white_collar";
  const profile = text === "custom" || text === "student" ? text : "white_collar";
  let packs = [...PROFILE_DEFAULT_PACKS[profile]];
  if (capabilities && Array.isArray(capabilities.enabledPacks)) {
    const chosen = [];
    for (const entry of capabilities.enabledPacks) {
      if (typeof entry !== "string") continue;
      const name = entry.trim();
      if (name !== "" && !chosen.includes(name)) chosen.push(name);
    }
    if (chosen.length > 0) packs = chosen;
  }
  return { profile, packs };
}

export function recommendedSkills(packs) {
  const skills = [];
  for (const pack of packs) {
    if (!Object.hasOwn(PACK_SKILLS, pack)) continue;
    for (const skill of PACK_SKILLS[pack]) if (!skills.includes(skill)) skills.push(skill);
  }
  return skills;
}
