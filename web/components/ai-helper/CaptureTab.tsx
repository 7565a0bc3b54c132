"use client";

import { useTranslations } from "next-intl";
import { type KeyboardEvent, type ReactNode, useEffect, useRef, useState } from "react";
import { PrimaryButton } from "@/components/ui/PrimaryButton";
import { inboxApi } from "@/lib/api/endpoints";
import { errorMessage } from "@/lib/tasks/errors";

type Props = {
  // The capture tab is shown in the open dialog: the text area takes the focus.
  active: boolean;
  text: string;
  onTextChange: (text: string) => void;
  onSaved: () => void;
  voiceControl?: ReactNode;
};

export function CaptureTab({ active, text, onTextChange, onSaved, voiceControl }: Props) {
  const t = useTranslations("AiHelperModal.capture");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (!active) return;
    const timer = setTimeout(() => area.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, [active]);

  const submit = async () => {
    if (saving) return;
    const content = text.trim();
    if (!content) {
      setError(t("errors.required"));
      area.current?.focus();
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await inboxApi.create({ content, category: "idea", source: "quick_capture" });
      onTextChange("");
      onSaved();
    } catch (failure) {
      console.error("Failed to save capture:", failure);
      setError(errorMessage(failure) ?? t("errors.saveFailed"));
    } finally {
      setSaving(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void submit();
    }
  };

  return (
    <div className="flex flex-col gap-3">
      <textarea
        ref={area}
        value={text}
        onChange={(event) => {
          onTextChange(event.target.value);
          setError(null);
        }}
        onKeyDown={onKeyDown}
        placeholder={t("placeholder")}
        aria-label={t("placeholder")}
        rows={6}
        className="min-h-40 w-full resize-none rounded-2xl border border-line bg-field p-4 text-[15px] text-ink outline-none focus:border-brand focus:ring-4 focus:ring-brand/15"
      />
      {error ? (
        <p role="alert" className="text-sm text-danger">
          {error}
        </p>
      ) : null}
      <div className="flex items-center gap-2">
        {voiceControl}
        <PrimaryButton fullWidth={false} className="ml-auto h-11" disabled={saving || !text.trim()} onClick={() => void submit()}>
          {saving ? t("saving") : t("submit")}
        </PrimaryButton>
      </div>
    </div>
  );
}
