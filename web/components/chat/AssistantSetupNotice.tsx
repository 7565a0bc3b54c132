"use client";

import { Sparkles } from "lucide-react";
import Link from "next/link";
import { useTranslations } from "next-intl";
import { type MouseEvent, useEffect, useRef, useState } from "react";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";

const KNOWN_FIELDS = new Set(["assistant_name", "assistant_personality", "action_tendency", "preferred_user_address"]);
const CLOSE_DELAY_MS = 140;
const COPY_NOTE_MS = 1800;

export function AssistantSetupNotice({ missingFields, template }: { missingFields: string[]; template: string }) {
  const t = useTranslations("PersonalizationNotice");
  const tc = useTranslations("ChatPanel.setup");
  const [open, setOpen] = useState(false);
  const [copyNote, setCopyNote] = useState<"copied" | "copyFailed" | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const noteTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(
    () => () => {
      clearTimeout(closeTimer.current);
      clearTimeout(noteTimer.current);
    },
    [],
  );
  const keepOpen = () => {
    clearTimeout(closeTimer.current);
    setOpen(true);
  };
  const closeSoon = () => {
    clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => setOpen(false), CLOSE_DELAY_MS);
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(template);
      setCopyNote("copied");
    } catch {
      setCopyNote("copyFailed");
    }
    clearTimeout(noteTimer.current);
    noteTimer.current = setTimeout(() => setCopyNote(null), COPY_NOTE_MS);
  };
  const labels = missingFields.map((field) => (KNOWN_FIELDS.has(field) ? t(`missingFields.${field}`) : field));
  // A click opens, never toggles: the pointer that clicks has already opened the popover by hovering,
  // and a tap's pointer leaves (starting the close) just before its click.
  const openOnClick = (event: MouseEvent<HTMLButtonElement>) => {
    event.preventDefault();
    keepOpen();
  };
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild onClick={openOnClick}>
        <button
          type="button"
          className="inline-flex items-center gap-1 rounded-full bg-brand/15 px-3 py-1 text-xs font-medium text-brand-deep hover:bg-brand/25"
          onPointerEnter={keepOpen}
          onPointerLeave={closeSoon}
        >
          <Sparkles className="h-3.5 w-3.5" aria-hidden />
          {tc("button")}
        </button>
      </PopoverTrigger>
      <PopoverContent className="w-80 space-y-2 text-sm" onPointerEnter={keepOpen} onPointerLeave={closeSoon}>
        <p className="font-semibold">{t("title")}</p>
        <p className="text-muted">{t("description")}</p>
        {labels.length ? (
          <p>
            <span className="font-medium">{t("missing")}</span>: {labels.join("、")}
          </p>
        ) : null}
        <p className="text-muted">{t("howTo")}</p>
        {template ? <pre className="max-h-40 overflow-auto whitespace-pre-wrap rounded-lg bg-black/5 p-2 text-xs dark:bg-white/10">{template}</pre> : null}
        <div className="flex items-center gap-2">
          <Link href="/settings" className="rounded-lg bg-brand px-3 py-1 text-xs font-medium text-on-brand">
            {t("openSettings")}
          </Link>
          {template ? (
            <button type="button" className="rounded-lg border border-line px-3 py-1 text-xs" onClick={() => void copy()}>
              {t("copyTemplate")}
            </button>
          ) : null}
          {copyNote ? <span className="text-xs text-muted">{t(copyNote)}</span> : null}
        </div>
      </PopoverContent>
    </Popover>
  );
}
