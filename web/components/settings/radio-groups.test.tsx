// @vitest-environment jsdom
// The settings' radio groups (the segment groups, the reminder-style picker, the action-tendency cards)
// by keyboard, by a click of any kind and by assistive technology's press (a click with detail 0): each
// chooses, and the focus stays on the chosen option (or on the picker's button once the picker closes).
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AssistantPersonalizationSection } from "@/components/settings/AssistantPersonalizationSection";
import { type PreferenceValues, PreferencesSection } from "@/components/settings/PreferencesSection";
import type { PersonalizationValue } from "@/components/settings/personalization";
import { renderPage, stubResizeObserver } from "@/test/harness";

// A loaded machine renders slowly; nothing here waits on time.
vi.setConfig({ testTimeout: 90_000 });
beforeEach(() => stubResizeObserver());
afterEach(() => cleanup());

const press = (key: string) => {
  fireEvent.keyDown(document.activeElement ?? document.body, { key });
  fireEvent.keyUp(document.activeElement ?? document.body, { key });
};
const nextTurn = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

const VALUES: PreferenceValues = {
  uiLocale: "en-US",
  contentLocale: "en-US",
  reminderStyle: "standard",
  timeEstimationPreference: "normal",
  todayEntryViewPreference: "default",
  notificationEnabled: true,
  soundQuickTimerOperationEnabled: true,
  soundQuickTimerAlarmEnabled: true,
  soundMilestoneEnabled: true,
  focusDurationMinutes: 25,
};

// The page's part: a change disables the section until its reply, then the stored value is shown.
function Preferences({ onSaved }: { onSaved: (member: string, value: unknown) => void }) {
  const [values, setValues] = useState(VALUES);
  const [updating, setUpdating] = useState(false);
  const change = (member: keyof PreferenceValues) => async (value: unknown) => {
    onSaved(member, value);
    setUpdating(true);
    await Promise.resolve();
    setValues((current) => ({ ...current, [member]: value }));
    setUpdating(false);
  };
  const none = async () => undefined;
  return (
    <PreferencesSection
      values={values}
      isUpdating={updating}
      onLanguageChange={none}
      onReminderStyleChange={change("reminderStyle")}
      onTimeEstimationChange={change("timeEstimationPreference")}
      onTodayEntryViewPreferenceChange={change("todayEntryViewPreference")}
      onNotificationEnabledChange={none}
      onSoundQuickTimerOperationEnabledChange={none}
      onSoundQuickTimerAlarmEnabledChange={none}
      onSoundMilestoneEnabledChange={none}
      onFocusDurationChange={none}
    />
  );
}

describe("the segment groups", () => {
  const group = () => screen.getByRole("radiogroup", { name: "Time estimates" });
  const option = (name: string) => within(group()).getByRole("radio", { name });
  const tabStops = () =>
    within(group())
      .getAllByRole("radio")
      .filter((radio) => radio.tabIndex === 0);

  it.each([
    ["Home", (from: HTMLElement) => (from.focus(), press("Home")), "Normal", "conservative", "Generous"],
    ["End", (from: HTMLElement) => (from.focus(), press("End")), "Normal", "aggressive", "Tight"],
    ["ArrowRight", (from: HTMLElement) => (from.focus(), press("ArrowRight")), "Normal", "aggressive", "Tight"],
    ["ArrowLeft round to the last", (from: HTMLElement) => (from.focus(), press("ArrowLeft")), "Generous", "aggressive", "Tight"],
    ["a click with detail 0", (from: HTMLElement) => (from.focus(), fireEvent.click(from, { detail: 0 })), "Tight", "aggressive", "Tight"],
    ["a pointer's click", (from: HTMLElement) => (from.focus(), fireEvent.click(from, { detail: 1 })), "Generous", "conservative", "Generous"],
    ["Enter", (from: HTMLElement) => (from.focus(), press("Enter")), "Tight", "aggressive", "Tight"],
    ["Space", (from: HTMLElement) => (from.focus(), press(" ")), "Generous", "conservative", "Generous"],
  ])("%s chooses, saves once and keeps the focus on the chosen option, the group's one Tab stop", async (_, act_, start, stored, shown) => {
    const saved = vi.fn();
    renderPage(<Preferences onSaved={saved} />, { withAuth: false });
    // Starting on an option that is not the chosen one, where the test needs it.
    if (start === "Generous") {
      option("Generous").focus();
    }
    act_(option(start));
    expect(saved.mock.calls).toEqual([["timeEstimationPreference", stored]]);
    // Disabled while saved, yet the focus has not dropped to the body.
    expect(group().getAttribute("aria-disabled")).toBe("true");
    expect(document.activeElement).toBe(option(shown));
    await nextTurn();
    expect(option(shown).getAttribute("aria-checked")).toBe("true");
    expect(document.activeElement).toBe(option(shown));
    expect(tabStops()).toEqual([option(shown)]);
  });

  it("an arrow and Enter in one task act on the option the arrow went to", async () => {
    const saved = vi.fn();
    renderPage(<Preferences onSaved={saved} />, { withAuth: false });
    option("Normal").focus();
    press("ArrowRight");
    press("Enter");
    await nextTurn();
    expect(saved.mock.calls).toEqual([["timeEstimationPreference", "aggressive"]]);
    expect(document.activeElement).toBe(option("Tight"));
  });
});

describe("the reminder-style picker", () => {
  const trigger = () => screen.getByRole("button", { name: /^Choose a reminder style/ });
  const option = (name: string) => within(screen.getByRole("radiogroup", { name: "Reminder style" })).getByRole("radio", { name: new RegExp(`^${name}`) });
  const open = async () => {
    trigger().focus();
    fireEvent.click(trigger());
    await screen.findByRole("radiogroup", { name: "Reminder style" });
    await nextTurn();
  };

  it.each([
    ["a click with detail 0", () => fireEvent.click(option("Gentle"), { detail: 0 })],
    ["an arrow, then Enter in the same task", () => (press("ArrowDown"), press("Enter"))],
    ["End, then Space", () => (press("End"), press("ArrowUp"), press(" "))],
  ])("%s takes the option, closes the picker and leaves the focus on its button", async (_, choose) => {
    const saved = vi.fn();
    renderPage(<Preferences onSaved={saved} />, { withAuth: false });
    await open();
    expect(document.activeElement).toBe(option("Standard"));
    choose();
    await nextTurn();
    expect(saved.mock.calls).toEqual([["reminderStyle", "gentle"]]);
    expect(screen.queryByRole("radiogroup", { name: "Reminder style" })).toBeNull();
    expect(document.activeElement).toBe(trigger());
    expect(trigger().textContent).toBe("Gentle");
  });

  it("Home and the arrows only move the tick; Escape keeps the stored style", async () => {
    const saved = vi.fn();
    renderPage(<Preferences onSaved={saved} />, { withAuth: false });
    await open();
    press("End");
    expect(option("Guardrail").getAttribute("aria-checked")).toBe("true");
    expect(document.activeElement).toBe(option("Guardrail"));
    press("Home");
    press("ArrowDown");
    expect(document.activeElement).toBe(option("Gentle"));
    press("Escape");
    await nextTurn();
    expect(saved).not.toHaveBeenCalled();
    expect(trigger().textContent).toBe("Standard");
  });
});

describe("the action-tendency cards", () => {
  const value: PersonalizationValue = { assistant_name: "Wren", action_tendency: "balanced", setup_completed: true, missing_core_fields: [] };

  it("are one radio group: one Tab stop, the arrows, Home, End and a detail 0 click choose, the focus stays", async () => {
    renderPage(<AssistantPersonalizationSection value={value} onSave={vi.fn(async () => undefined)} />, { withAuth: false });
    const tab = screen.getByRole("tab", { name: "Personality" });
    tab.focus();
    fireEvent.mouseDown(tab);
    fireEvent.keyDown(tab, { key: "Enter" });
    const group = await screen.findByRole("radiogroup", { name: "Action tendency" });
    const card = (name: string) => within(group).getByRole("radio", { name: new RegExp(`^${name}`) });
    const checked = () =>
      within(group)
        .getAllByRole("radio")
        .filter((radio) => radio.getAttribute("aria-checked") === "true");
    expect(
      within(group)
        .getAllByRole("radio")
        .filter((radio) => radio.tabIndex === 0),
    ).toEqual([card("Balanced")]);
    card("Balanced").focus();
    for (const [key, name] of [
      ["ArrowRight", "Proactive"],
      ["ArrowDown", "Gentle"],
      ["End", "Proactive"],
      ["Home", "Gentle"],
    ] as const) {
      press(key);
      expect(checked()).toEqual([card(name)]);
      expect(document.activeElement).toBe(card(name));
    }
    fireEvent.click(card("Proactive"), { detail: 0 });
    expect(checked()).toEqual([card("Proactive")]);
    expect(screen.getByRole("button", { name: "Save assistant" })).toBeTruthy();
  });
});
