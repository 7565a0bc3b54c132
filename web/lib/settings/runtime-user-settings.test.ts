import { beforeEach, describe, expect, it, vi } from "vitest";

type Module = typeof import("@/lib/settings/runtime-user-settings");
let m: Module;

beforeEach(async () => {
  vi.resetModules();
  m = await import("@/lib/settings/runtime-user-settings");
});

const readers = () => [
  m.isNotificationPreferenceEnabled(),
  m.isQuickTimerOperationSoundEnabled(),
  m.isQuickTimerAlarmSoundEnabled(),
  m.isMilestoneSoundEnabled(),
];

describe("runtime user settings", () => {
  it("answers true everywhere before any snapshot", () => {
    expect(readers()).toEqual([true, true, true, true]);
  });

  it.each<[string, Record<string, unknown>, Partial<Record<string, unknown>>]>([
    [
      "sounds default on",
      { user_id: 7, notification_enabled: false },
      {
        user_id: 7,
        notification_enabled: false,
        sound_quick_timer_operation_enabled: true,
        sound_quick_timer_alarm_enabled: true,
        sound_milestone_enabled: true,
      },
    ],
    [
      "sound flags only as booleans",
      { notification_enabled: true, sound_milestone_enabled: false, sound_quick_timer_alarm_enabled: "false" },
      {
        sound_milestone_enabled: false,
        sound_quick_timer_alarm_enabled: true,
      },
    ],
    [
      "content locale from the UI locale",
      { notification_enabled: true, ui_locale: "fr-FR", content_locale: null },
      { ui_locale: "fr-FR", content_locale: "fr-FR" },
    ],
    ["both locales missing", { notification_enabled: true }, { ui_locale: "en-US", content_locale: "en-US" }],
    ["an empty content locale stays", { notification_enabled: true, ui_locale: "zh-CN", content_locale: "" }, { content_locale: "" }],
    ["other profiles become white_collar", { notification_enabled: true, local_capability_profile: "pilot" }, { local_capability_profile: "white_collar" }],
    ["student stays", { notification_enabled: true, local_capability_profile: "student" }, { local_capability_profile: "student" }],
    [
      "packs keep non-blank texts untrimmed",
      { notification_enabled: true, local_enabled_capability_packs: ["a", " ", 3, "b "] },
      { local_enabled_capability_packs: ["a", "b "] },
    ],
    ["packs that are not a list", { notification_enabled: true, local_enabled_capability_packs: "a" }, { local_enabled_capability_packs: [] }],
  ])("builds a snapshot: %s", (_, record, expected) => {
    expect(m.applyRuntimeUserSettingsSnapshot(record)).toMatchObject(expected);
  });

  it("ignores a record whose notification flag is not a boolean and never merges with the previous one", () => {
    expect(m.applyRuntimeUserSettingsSnapshot({ notification_enabled: "false" })).toBeNull();
    m.applyRuntimeUserSettingsSnapshot({ notification_enabled: false, sound_milestone_enabled: false });
    expect(m.applyRuntimeUserSettingsSnapshot({ notification_enabled: "false" })).toMatchObject({ notification_enabled: false });
    expect(readers()).toEqual([false, true, true, false]);
    m.applyRuntimeUserSettingsSnapshot({ notification_enabled: true });
    expect(readers()).toEqual([true, true, true, true]);
  });

  it("shares one load between concurrent callers and loads again after a failure", async () => {
    const failing = vi.fn(() => Promise.reject(new Error("offline")));
    const [a, b] = await Promise.all([m.ensureRuntimeUserSettings(failing), m.ensureRuntimeUserSettings(failing)]);
    expect(failing).toHaveBeenCalledTimes(1);
    expect([a, b]).toEqual([null, null]);
    expect(readers()).toEqual([true, true, true, true]);

    const throwing = vi.fn(() => {
      throw new Error("sync failure");
    });
    expect(await m.ensureRuntimeUserSettings(throwing)).toBeNull();

    const loader = vi.fn(() => Promise.resolve({ notification_enabled: false }));
    expect(await m.ensureRuntimeUserSettings(loader)).toMatchObject({ notification_enabled: false });
    expect(await m.ensureRuntimeUserSettings(loader)).toMatchObject({ notification_enabled: false });
    expect(loader).toHaveBeenCalledTimes(1);
    expect(m.isNotificationPreferenceEnabled()).toBe(false);
  });
});
