// The personalisation form's rules, kept apart from the form so they can be checked on their own.
export type Tendency = "gentle" | "balanced" | "proactive";
export const TENDENCIES: readonly Tendency[] = ["gentle", "balanced", "proactive"];

export type PersonalizationValue = {
  assistant_name?: string | null;
  assistant_personality?: string | null;
  action_tendency?: string | null;
  preferred_user_address?: string | null;
  user_background?: string | null;
  compiled_user_background?: string | null;
  background_is_user_edited?: boolean;
  setup_completed?: boolean;
  missing_core_fields?: string[];
};

export type PersonalizationFields = {
  assistantName: string;
  assistantPersonality: string;
  actionTendency: string;
  preferredUserAddress: string;
  userBackground: string;
};

const storedTendency = (value: PersonalizationValue): string =>
  TENDENCIES.includes(value.action_tendency as Tendency) ? (value.action_tendency as Tendency) : "";

export function fieldsOf(value: PersonalizationValue): PersonalizationFields {
  return {
    assistantName: value.assistant_name ?? "",
    assistantPersonality: value.assistant_personality ?? "",
    // Nothing is chosen until a tendency is stored.
    actionTendency: storedTendency(value),
    preferredUserAddress: value.preferred_user_address ?? "",
    userBackground: value.user_background ?? "",
  };
}

const orNull = (text: string) => text.trim() || null;

export function isChanged(fields: PersonalizationFields, value: PersonalizationValue): boolean {
  return (
    orNull(fields.assistantName) !== (value.assistant_name ?? null) ||
    orNull(fields.assistantPersonality) !== (value.assistant_personality ?? null) ||
    orNull(fields.preferredUserAddress) !== (value.preferred_user_address ?? null) ||
    fields.actionTendency !== storedTendency(value) ||
    fields.userBackground.trim() !== (value.user_background ?? "")
  );
}

export function canResetBackground(fields: PersonalizationFields, value: PersonalizationValue): boolean {
  const compiled = (value.compiled_user_background ?? "").trim();
  return compiled !== "" && fields.userBackground.trim() !== compiled;
}

export function changeOf(fields: PersonalizationFields) {
  return {
    assistant_name: orNull(fields.assistantName),
    assistant_personality: orNull(fields.assistantPersonality),
    action_tendency: fields.actionTendency || null,
    preferred_user_address: orNull(fields.preferredUserAddress),
    user_background: orNull(fields.userBackground),
  };
}
