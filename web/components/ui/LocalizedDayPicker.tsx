"use client";

import { useLocale } from "next-intl";
import { DayPicker, type DayPickerProps } from "react-day-picker";
import "react-day-picker/style.css";
import { resolveDateLocale } from "@/lib/locale/format";

// The day picker in the interface locale.
export function LocalizedDayPicker(props: DayPickerProps) {
  const locale = useLocale();
  return <DayPicker {...props} locale={resolveDateLocale(locale)} />;
}
