"use client";

import * as Tabs from "@radix-ui/react-tabs";
import { AlertTriangle, RotateCcw } from "lucide-react";
import { useTranslations } from "next-intl";
import { useId, useState } from "react";
import {
  canResetBackground,
  changeOf,
  fieldsOf,
  isChanged,
  type PersonalizationFields,
  type PersonalizationValue,
  TENDENCIES,
} from "@/components/settings/personalization";
import { SectionCard } from "@/components/settings/SectionCard";
import { cn } from "@/components/ui/cn";
import { useFocusHandoff } from "@/components/ui/focus-handoff";
import { useRadioGroup } from "@/components/ui/radio-group";
import { useRovingKeys } from "@/components/ui/roving-focus";
import { type PressProps, usePress } from "@/lib/requests/press";

type Props = {
  value: PersonalizationValue;
  onSave: (change: Record<string, unknown>) => Promise<unknown>;
};

const KNOWN_MISSING = ["assistant_name", "assistant_personality", "action_tendency", "preferred_user_address"];

const fieldClassName =
  "w-full rounded-xl border border-line bg-field px-3 py-2.5 text-[15px] font-normal text-ink outline-none " +
  "focus:border-brand focus:ring-4 focus:ring-brand/15 disabled:opacity-60";

// The controls of the open tab that can take the focus, in their order.
const FIELDS = 'input:not(:disabled), textarea:not(:disabled), [role="radio"][tabindex="0"]';

type Ids = { save: string; reset: string; background: string };
type AfterSave = (origin: keyof Ids) => void;

export function AssistantPersonalizationSection(props: Props) {
  const [tab, setTab] = useState("profile");
  const base = useId();
  const ids: Ids = { save: `${base}-save`, reset: `${base}-reset`, background: `${base}-background` };
  // A save that is stored renders the form afresh: the focus is handed on once the save has ended, back
  // to the button while it can still act (the save failed), else to the field the button filled ("Use
  // this") or the open tab's first field. The press lives here, above the form that a save renders
  // afresh, so a quick second press of the new form's button is still the same press.
  const handOff = useFocusHandoff();
  // The save is under way while its buttons say they are busy.
  const saving = () => [ids.save, ids.reset].some((id) => document.getElementById(id)?.getAttribute("aria-busy") === "true");
  const afterSave: AfterSave = (origin) =>
    handOff(() => {
      if (saving()) return null;
      const button = document.getElementById(ids[origin]) as HTMLButtonElement | null;
      if (button && !button.disabled) return button;
      if (origin === "reset") return document.getElementById(ids.background);
      const panel = document.getElementById(ids.save)?.closest("section")?.querySelector('[role="tabpanel"][data-state="active"]');
      return panel?.querySelector<HTMLElement>(FIELDS) ?? null;
    });
  const save = usePress(async (origin: keyof Ids, change: Record<string, unknown>) => {
    afterSave(origin);
    await props.onSave(change).catch(() => undefined);
  });
  // A new stored value (after a save or a reset) starts the form afresh; the open tab stays.
  return (
    <PersonalizationForm
      key={JSON.stringify(fieldsOf(props.value))}
      value={props.value}
      isSaving={save.pending}
      pressSave={save.press}
      tab={tab}
      onTabChange={setTab}
      ids={ids}
    />
  );
}

function PersonalizationForm({
  value,
  isSaving,
  pressSave,
  tab,
  onTabChange,
  ids,
}: {
  value: Props["value"];
  isSaving: boolean;
  pressSave: (origin: keyof Ids, change: Record<string, unknown>) => PressProps;
  tab: string;
  onTabChange: (tab: string) => void;
  ids: Ids;
}) {
  const t = useTranslations("AssistantPersonalization");
  const [fields, setFields] = useState<PersonalizationFields>(() => fieldsOf(value));

  const set = (key: keyof PersonalizationFields) => (text: string) => setFields((current) => ({ ...current, [key]: text }));
  const missing = value.missing_core_fields ?? [];
  const missingLabel = (name: string) => (KNOWN_MISSING.includes(name) ? t(`missingFields.${name}`) : name);
  const changed = isChanged(fields, value);
  const resetAllowed = canResetBackground(fields, value);
  const compiled = value.compiled_user_background ?? "";
  const dot = (names: string[]) =>
    names.some((n) => missing.includes(n)) ? <span className="ml-1.5 inline-block h-2 w-2 rounded-full bg-amber-500" aria-hidden /> : null;

  const tendency = useRadioGroup({ options: TENDENCIES, value: fields.actionTendency, disabled: isSaving, onChoose: set("actionTendency") });
  const tabKeys = useRovingKeys({ items: '[role="tab"]', orientation: "horizontal", loop: true, typeahead: false });

  return (
    <SectionCard
      title={t("sectionTitle")}
      aside={
        <span
          className={cn(
            "rounded-full px-2.5 py-1 text-xs font-semibold",
            value.setup_completed ? "bg-emerald-100 text-emerald-700" : "bg-amber-100 text-amber-800",
          )}
        >
          {value.setup_completed ? t("setupComplete") : t("setupIncomplete", { count: missing.length })}
        </span>
      }
    >
      {!value.setup_completed && missing.length ? (
        <div role="status" className="mb-4 flex gap-3 rounded-2xl bg-amber-50 p-3 text-amber-900 dark:bg-amber-500/10 dark:text-amber-200">
          <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
          <div className="text-sm">
            <p className="font-semibold">{t("prioritizeMissingTitle")}</p>
            <p>{t("prioritizeMissingDescription", { fields: missing.map(missingLabel).join(t("missingSeparator")) })}</p>
          </div>
        </div>
      ) : null}
      <Tabs.Root value={tab} onValueChange={onTabChange}>
        <Tabs.List onKeyDownCapture={tabKeys} className="mb-4 inline-flex w-full rounded-xl border border-line bg-field p-1">
          {(
            [
              ["profile", ["assistant_name", "preferred_user_address"]],
              ["personality", ["assistant_personality", "action_tendency"]],
              ["background", []],
            ] as const
          ).map(([tab, names]) => (
            <Tabs.Trigger
              key={tab}
              value={tab}
              className="flex flex-1 items-center justify-center rounded-lg px-3 py-1.5 text-sm font-medium text-muted transition data-[state=active]:bg-surface-strong data-[state=active]:text-ink data-[state=active]:shadow-sm"
            >
              {t(`tabs.${tab}`)}
              {dot([...names])}
            </Tabs.Trigger>
          ))}
        </Tabs.List>
        <Tabs.Content value="profile" className="grid gap-4">
          <label className="grid gap-1.5 text-sm font-medium text-ink">
            {t("profile.assistantName")}
            <input
              className={fieldClassName}
              value={fields.assistantName}
              onChange={(e) => set("assistantName")(e.target.value)}
              placeholder={t("profile.assistantNamePlaceholder")}
              maxLength={100}
              disabled={isSaving}
            />
          </label>
          <label className="grid gap-1.5 text-sm font-medium text-ink">
            {t("profile.userAddress")}
            <input
              className={fieldClassName}
              value={fields.preferredUserAddress}
              onChange={(e) => set("preferredUserAddress")(e.target.value)}
              placeholder={t("profile.userAddressPlaceholder")}
              maxLength={100}
              disabled={isSaving}
            />
          </label>
        </Tabs.Content>
        <Tabs.Content value="personality" className="grid gap-4">
          <div className="grid gap-1.5">
            <span className="text-sm font-medium text-ink">{t("personality.actionTendency")}</span>
            <div {...tendency.group} aria-label={t("personality.actionTendency")} className="grid gap-2 sm:grid-cols-3">
              {TENDENCIES.map((option) => {
                const active = fields.actionTendency === option;
                return (
                  <button
                    key={option}
                    {...tendency.item(option)}
                    className={cn(
                      "rounded-2xl border p-3 text-left transition aria-disabled:opacity-60",
                      active ? "border-brand bg-brand/10" : "border-line hover:border-brand/40",
                    )}
                  >
                    <span className="block text-sm font-semibold text-ink">{t(`personality.options.${option}.label`)}</span>
                    <span className="block text-xs text-muted">{t(`personality.options.${option}.description`)}</span>
                  </button>
                );
              })}
            </div>
          </div>
          <label className="grid gap-1.5 text-sm font-medium text-ink">
            {t("personality.assistantPersonality")}
            <textarea
              className={fieldClassName}
              rows={4}
              value={fields.assistantPersonality}
              onChange={(e) => set("assistantPersonality")(e.target.value)}
              placeholder={t("personality.assistantPersonalityPlaceholder")}
              maxLength={2000}
              disabled={isSaving}
            />
          </label>
        </Tabs.Content>
        <Tabs.Content value="background" className="grid gap-4">
          <div className="rounded-2xl bg-black/[0.03] p-3">
            <div className="flex items-center justify-between gap-2">
              <p className="text-sm font-semibold text-ink">{t("background.compiledTitle")}</p>
              {compiled.trim() ? (
                <button
                  type="button"
                  id={ids.reset}
                  title={t("background.resetTitle")}
                  disabled={!resetAllowed}
                  {...pressSave("reset", { reset_user_background_to_compiled: true })}
                  className="inline-flex items-center gap-1.5 rounded-lg px-2 py-1 text-xs font-medium text-brand-deep transition hover:bg-brand/10 disabled:opacity-50"
                >
                  <RotateCcw className="h-3.5 w-3.5" aria-hidden />
                  {t("background.resetButton")}
                </button>
              ) : null}
            </div>
            <p className="mt-0.5 text-xs text-muted">{t("background.compiledDescription")}</p>
            <p className="mt-2 text-sm whitespace-pre-wrap text-ink">{compiled.trim() ? compiled : t("background.compiledEmpty")}</p>
          </div>
          <label className="grid gap-1.5 text-sm font-medium text-ink">
            <span className="flex items-center gap-2">
              {t("background.editableTitle")}
              <span className="rounded-full bg-black/5 px-2 py-0.5 text-xs font-medium text-muted">
                {value.background_is_user_edited ? t("background.userEditedBadge") : t("background.generatedBadge")}
              </span>
            </span>
            <textarea
              id={ids.background}
              className={fieldClassName}
              rows={6}
              value={fields.userBackground}
              onChange={(e) => set("userBackground")(e.target.value)}
              placeholder={t("background.editablePlaceholder")}
              maxLength={8000}
              disabled={isSaving}
            />
          </label>
        </Tabs.Content>
      </Tabs.Root>
      <div className="mt-5 flex justify-end">
        <button
          type="button"
          id={ids.save}
          disabled={!changed}
          {...pressSave("save", changeOf(fields))}
          className="inline-flex h-10 items-center justify-center rounded-xl bg-brand px-5 text-sm font-semibold text-on-brand transition hover:bg-brand-strong disabled:cursor-not-allowed disabled:opacity-50"
        >
          {isSaving ? t("footer.saving") : changed ? t("footer.save") : t("footer.saved")}
        </button>
      </div>
    </SectionCard>
  );
}
