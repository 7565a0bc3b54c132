export type RuntimeUserSettings = {
  user_id: unknown;
  ui_locale: string;
  content_locale: string;
  notification_enabled: boolean;
  sound_quick_timer_operation_enabled: boolean;
  sound_quick_timer_alarm_enabled: boolean;
  sound_milestone_enabled: boolean;
  local_capability_profile: string;
  local_enabled_capability_packs: string[];
};

type PreferenceRecord = Record<string, unknown>;

// One snapshot per page, taken from every preference record the API client sees.
let snapshot: RuntimeUserSettings | null = null;
let loading: Promise<RuntimeUserSettings | null> | null = null;

const present = (value: unknown) => value !== null && value !== undefined;
const flag = (value: unknown) => (typeof value === "boolean" ? value : true);

function buildSnapshot(record: PreferenceRecord & { notification_enabled: boolean }): RuntimeUserSettings {
  const uiLocale = present(record.ui_locale) ? String(record.ui_locale) : "en-US";
  const contentLocale = present(record.content_locale) ? String(record.content_locale) : present(record.ui_locale) ? String(record.ui_locale) : "en-US";
  const profile = record.local_capability_profile;
  const packs = record.local_enabled_capability_packs;
  return {
    user_id: record.user_id,
    ui_locale: uiLocale,
    content_locale: contentLocale,
    notification_enabled: record.notification_enabled,
    sound_quick_timer_operation_enabled: flag(record.sound_quick_timer_operation_enabled),
    sound_quick_timer_alarm_enabled: flag(record.sound_quick_timer_alarm_enabled),
    sound_milestone_enabled: flag(record.sound_milestone_enabled),
    local_capability_profile: profile === "student" || profile === "custom" ? profile : "white_collar",
    local_enabled_capability_packs: Array.isArray(packs) ? packs.filter((p): p is string => typeof p === "string" && p.trim() !== "") : [],
  };
}

export function applyRuntimeUserSettingsSnapshot(record: unknown): RuntimeUserSettings | null {
  if (typeof record !== "object" || record === null) return snapshot;
  const candidate = record as PreferenceRecord;
  // A record without a boolean notification flag is not a usable preference record.
  if (typeof candidate.notification_enabled !== "boolean") return snapshot;
  snapshot = buildSnapshot(candidate as PreferenceRecord & { notification_enabled: boolean });
  return snapshot;
}

export async function ensureRuntimeUserSettings(loader: () => Promise<unknown>): Promise<RuntimeUserSettings | null> {
  if (snapshot) return snapshot;
  if (loading) return loading;
  const run: Promise<RuntimeUserSettings | null> = Promise.resolve()
    .then(loader)
    .then(applyRuntimeUserSettingsSnapshot, () => snapshot)
    .finally(() => {
      // Forget the load either way, so a later call without a snapshot loads again.
      if (loading === run) loading = null;
    });
  loading = run;
  return run;
}

export const isNotificationPreferenceEnabled = () => snapshot?.notification_enabled ?? true;
export const isQuickTimerOperationSoundEnabled = () => snapshot?.sound_quick_timer_operation_enabled ?? true;
export const isQuickTimerAlarmSoundEnabled = () => snapshot?.sound_quick_timer_alarm_enabled ?? true;
export const isMilestoneSoundEnabled = () => snapshot?.sound_milestone_enabled ?? true;
