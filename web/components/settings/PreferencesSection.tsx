"use client";

import * as Dialog from "@radix-ui/react-dialog";
import * as Switch from "@radix-ui/react-switch";
import { Check, ChevronDown } from "lucide-react";
import { useTranslations } from "next-intl";
import { type ReactNode, useEffect, useId, useState } from "react";
import { SectionCard } from "@/components/settings/SectionCard";
import { cn } from "@/components/ui/cn";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { useRadioGroup } from "@/components/ui/radio-group";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { APP_LOCALES, type AppLocale, getLocaleMessageKey } from "@/lib/locale/locales";
import { usePress } from "@/lib/requests/press";

export const FOCUS_LENGTHS = [15, 20, 25, 30, 45, 60] as const;
const REMINDER_STYLES = ["standard", "gentle", "guardrail"] as const;
const ESTIMATES = ["conservative", "normal", "aggressive"] as const;
const TODAY_VIEWS = ["starter", "default", "text"] as const;

export type PreferenceValues = {
  uiLocale: string;
  contentLocale: string;
  reminderStyle: string;
  timeEstimationPreference: string;
  todayEntryViewPreference: string;
  notificationEnabled: boolean;
  soundQuickTimerOperationEnabled: boolean;
  soundQuickTimerAlarmEnabled: boolean;
  soundMilestoneEnabled: boolean;
  focusDurationMinutes: number;
};

type Change<T> = (value: T) => Promise<unknown>;

type Props = {
  values: PreferenceValues;
  onLanguageChange: Change<AppLocale>;
  onReminderStyleChange: Change<string>;
  onTimeEstimationChange: Change<string>;
  onTodayEntryViewPreferenceChange: Change<string>;
  onNotificationEnabledChange: Change<boolean>;
  onSoundQuickTimerOperationEnabledChange: Change<boolean>;
  onSoundQuickTimerAlarmEnabledChange: Change<boolean>;
  onSoundMilestoneEnabledChange: Change<boolean>;
  onFocusDurationChange: Change<number>;
  isUpdating?: boolean;
};

// A failed change has been reported by the page; the control simply keeps showing the stored value.
const settle = (work: Promise<unknown>) => void work.catch(() => undefined);

function Row({ title, description, children, inline = false }: { title: ReactNode; description?: ReactNode; children?: ReactNode; inline?: boolean }) {
  return (
    <div className={cn("flex gap-3 py-4", inline ? "items-center justify-between" : "flex-col sm:flex-row sm:items-center sm:justify-between")}>
      <div className="min-w-0">
        <p className="text-[15px] font-medium text-ink">{title}</p>
        {description ? <p className="mt-0.5 text-sm text-muted">{description}</p> : null}
      </div>
      {children ? <div className="shrink-0">{children}</div> : null}
    </div>
  );
}

// A choice is saved at once, as the arrow keys choose in any radio group. While a change is saved the
// group is disabled but keeps the focus, so the next arrow goes on from the option just chosen.
function Segments<T extends string>({
  label,
  options,
  value,
  labelOf,
  onChange,
  disabled,
}: {
  label: string;
  options: readonly T[];
  value: string;
  labelOf: (v: T) => string;
  onChange: (v: T) => void;
  disabled: boolean;
}) {
  const { group, item } = useRadioGroup({
    options,
    value,
    disabled,
    onChoose: (option) => {
      if (option !== value) onChange(option);
    },
  });
  return (
    <div {...group} aria-label={label} className="inline-flex w-full rounded-xl border border-line bg-field p-1 sm:w-auto">
      {options.map((option) => {
        const active = option === value;
        return (
          <button
            key={option}
            {...item(option)}
            className={cn(
              "flex-1 rounded-lg px-3 py-1.5 text-sm font-medium whitespace-nowrap transition aria-disabled:cursor-not-allowed sm:flex-none",
              active ? "bg-brand text-on-brand shadow-sm" : "text-muted hover:text-ink",
              disabled && !active && "opacity-60",
            )}
          >
            {labelOf(option)}
          </button>
        );
      })}
    </div>
  );
}

// A switch acts once per press: busy until its change is saved, and a double-click turns it once.
function Toggle({ label, checked, onChange, disabled }: { label: string; checked: boolean; onChange: (v: boolean) => Promise<unknown>; disabled: boolean }) {
  const toggle = usePress((next: boolean) => onChange(next).catch(() => undefined));
  return (
    <Switch.Root
      checked={checked}
      {...toggle.press(!checked)}
      disabled={disabled}
      aria-label={label}
      className="relative h-7 w-12 shrink-0 rounded-full bg-black/15 transition data-[state=checked]:bg-brand disabled:cursor-not-allowed disabled:opacity-60"
    >
      <Switch.Thumb className="block h-6 w-6 translate-x-0.5 rounded-full bg-white shadow transition data-[state=checked]:translate-x-[22px]" />
    </Switch.Root>
  );
}

function useWideScreen(): boolean {
  const [wide, setWide] = useState(true);
  useEffect(() => {
    const update = () => setWide(window.innerWidth >= 768);
    update();
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return wide;
}

function ReminderStylePicker({ value, onChange, disabled }: { value: string; onChange: (v: string) => void; disabled: boolean }) {
  const t = useTranslations("Preferences.reminderStyle");
  const wide = useWideScreen();
  const [open, setOpen] = useState(false);
  const current = (REMINDER_STYLES as readonly string[]).includes(value) ? value : "standard";
  // The arrow keys move the tick through the options as in any radio group; a click (of any kind), Enter
  // or Space (or the sheet's Done) takes the ticked option. Escape and a tap outside leave the stored style.
  const [ticked, setTicked] = useState(current);
  const openChange = (next: boolean) => {
    // Disabled while a change is saved, yet focusable: the focus comes back to it when the picker closes.
    if (next && disabled) return;
    if (next) setTicked(current);
    setOpen(next);
  };
  const choose = (option: string) => {
    setOpen(false);
    if (option !== current) onChange(option);
  };
  const { group, item } = useRadioGroup({
    options: REMINDER_STYLES,
    value: ticked,
    orientation: "vertical",
    onChoose: (option, how) => (how === "move" ? setTicked(option) : choose(option)),
  });
  const list = (
    <div {...group} aria-label={t("select")} className="grid gap-1">
      {REMINDER_STYLES.map((option) => (
        <button
          key={option}
          {...item(option)}
          className={cn(
            "flex items-start gap-3 rounded-xl p-3 text-left transition outline-none hover:bg-brand/5 focus-visible:ring-2 focus-visible:ring-brand/40",
            "data-[state=checked]:bg-brand/10",
          )}
        >
          <span className="min-w-0 flex-1">
            <span className="block text-sm font-semibold text-ink">{t(`options.${option}.label`)}</span>
            <span className="block text-xs text-muted">{t(`options.${option}.description`)}</span>
            <span className="mt-1 block text-xs font-medium text-brand-deep">{t(`options.${option}.cadence`)}</span>
          </span>
          {option === ticked ? <Check className="mt-0.5 h-4 w-4 text-brand" aria-hidden /> : null}
        </button>
      ))}
    </div>
  );
  const trigger = (
    <button
      type="button"
      aria-disabled={disabled || undefined}
      aria-label={t("pickerCurrent", { style: t(`options.${current}.label`) })}
      className="inline-flex h-10 w-full items-center justify-between gap-2 rounded-xl border border-line bg-field px-3 text-sm text-ink aria-disabled:opacity-60 sm:w-48"
    >
      {t(`options.${current}.label`)}
      <ChevronDown className="h-4 w-4 opacity-60" aria-hidden />
    </button>
  );
  if (wide) {
    return (
      <Popover open={open} onOpenChange={openChange}>
        <PopoverTrigger asChild>{trigger}</PopoverTrigger>
        <PopoverContent align="end" className="w-80 p-2">
          <p className="px-3 pt-2 pb-1 text-xs font-semibold tracking-wide text-muted uppercase">{t("select")}</p>
          {list}
        </PopoverContent>
      </Popover>
    );
  }
  // Narrow screens get a bottom sheet; the dialog keeps the page from scrolling and closes on Escape or outside taps.
  return (
    <Dialog.Root open={open} onOpenChange={openChange}>
      <Dialog.Trigger asChild>{trigger}</Dialog.Trigger>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <Dialog.Content className="fixed inset-x-0 bottom-0 z-50 rounded-t-3xl border-t border-line bg-surface-strong p-4 pb-[calc(1rem+env(safe-area-inset-bottom))] text-ink shadow-2xl">
          <Dialog.Title className="px-3 text-base font-semibold">{t("sheetTitle")}</Dialog.Title>
          <Dialog.Description className="px-3 pb-2 text-sm text-muted">{t("sheetDescription")}</Dialog.Description>
          {list}
          <Dialog.Close className="mt-3 h-11 w-full rounded-xl bg-brand text-[15px] font-semibold text-on-brand" onClick={() => choose(ticked)}>
            {t("done")}
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function PreferencesSection({ values, isUpdating = false, ...on }: Props) {
  const t = useTranslations("Preferences");
  const tl = useTranslations("Language");
  const languageId = useId();
  const focusId = useId();
  return (
    <SectionCard title={t("sectionTitle")}>
      <div className="divide-y divide-line">
        <Row title={<span id={languageId}>{t("language.title")}</span>} description={t("language.description")}>
          <Select value={values.uiLocale} onValueChange={(v) => settle(on.onLanguageChange(v as AppLocale))} disabled={isUpdating}>
            <SelectTrigger aria-labelledby={languageId} className="h-10 w-full sm:w-48">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {APP_LOCALES.map((locale) => (
                <SelectItem key={locale} value={locale}>
                  {tl(`options.${getLocaleMessageKey(locale)}.label`)}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </Row>
        <Row title={t("reminderStyle.title")} description={t("reminderStyle.description")}>
          <ReminderStylePicker value={values.reminderStyle} disabled={isUpdating} onChange={(v) => settle(on.onReminderStyleChange(v))} />
        </Row>
        <Row title={t("timeEstimation.title")} description={t("timeEstimation.description")}>
          <Segments
            label={t("timeEstimation.title")}
            options={ESTIMATES}
            value={values.timeEstimationPreference}
            labelOf={(v) => t(`timeEstimation.options.${v}`)}
            onChange={(v) => settle(on.onTimeEstimationChange(v))}
            disabled={isUpdating}
          />
        </Row>
        <Row title={t("todayEntry.title")} description={t("todayEntry.description")}>
          <Segments
            label={t("todayEntry.title")}
            options={TODAY_VIEWS}
            value={values.todayEntryViewPreference}
            labelOf={(v) => t(`todayEntry.options.${v}`)}
            onChange={(v) => settle(on.onTodayEntryViewPreferenceChange(v))}
            disabled={isUpdating}
          />
        </Row>
        <Row title={t("notification.title")} description={t("notification.description")} inline>
          <Toggle label={t("notification.title")} checked={values.notificationEnabled} disabled={isUpdating} onChange={on.onNotificationEnabledChange} />
        </Row>
        <div className="py-4">
          <p className="text-[15px] font-medium text-ink">{t("sound.title")}</p>
          <p className="mt-0.5 text-sm text-muted">{t("sound.description")}</p>
          <div className="mt-2 divide-y divide-line rounded-2xl bg-black/[0.03] px-3">
            {(
              [
                ["operation", values.soundQuickTimerOperationEnabled, on.onSoundQuickTimerOperationEnabledChange],
                ["alarm", values.soundQuickTimerAlarmEnabled, on.onSoundQuickTimerAlarmEnabledChange],
                ["milestone", values.soundMilestoneEnabled, on.onSoundMilestoneEnabledChange],
              ] as const
            ).map(([key, checked, change]) => (
              <div key={key} className="flex items-center justify-between gap-3 py-3">
                <div className="min-w-0">
                  <p className="text-sm font-medium text-ink">{t(`sound.${key}Title`)}</p>
                  <p className="text-xs text-muted">{t(`sound.${key}Description`)}</p>
                </div>
                <Toggle label={t(`sound.${key}Title`)} checked={checked} disabled={isUpdating} onChange={change} />
              </div>
            ))}
          </div>
        </div>
        <Row title={<span id={focusId}>{t("focusDuration.title")}</span>} description={t("focusDuration.description")}>
          <Select value={String(values.focusDurationMinutes)} onValueChange={(v) => settle(on.onFocusDurationChange(Number(v)))} disabled={isUpdating}>
            <SelectTrigger aria-labelledby={focusId} className="h-10 w-full sm:w-48">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {(FOCUS_LENGTHS as readonly number[])
                .concat(FOCUS_LENGTHS.includes(values.focusDurationMinutes as 25) ? [] : [values.focusDurationMinutes])
                .map((minutes) => (
                  <SelectItem key={minutes} value={String(minutes)}>
                    {`${minutes} ${t("focusDuration.suffix")}`}
                  </SelectItem>
                ))}
            </SelectContent>
          </Select>
        </Row>
      </div>
    </SectionCard>
  );
}
