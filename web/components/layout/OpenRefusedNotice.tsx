"use client";

import { useTranslations } from "next-intl";
import { useEffect, useState } from "react";
import { ToastAction } from "@/components/ui/toast";
import { toast } from "@/components/ui/toast-store";
import { onRefusedOpen } from "@/lib/native/open-refused";

const NOTICE_DURATION_MS = 20_000;

function RefusedAddress({ url, label }: { url: string; label: string }) {
  return (
    <input
      readOnly
      value={url}
      aria-label={label}
      onFocus={(event) => event.currentTarget.select()}
      className="mt-1 w-full rounded-md border border-line bg-field px-2 py-1 font-mono text-xs text-ink"
    />
  );
}

function CopyAction({ url, copyLabel, copiedLabel }: { url: string; copyLabel: string; copiedLabel: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <ToastAction
      altText={copyLabel}
      onClick={(event) => {
        // The notice stays while the user copies; the clipboard may be refused, the field above stays selectable.
        event.preventDefault();
        void navigator.clipboard?.writeText(url).then(
          () => setCopied(true),
          (error: unknown) => console.error("Failed to copy the address:", error),
        );
      }}
    >
      {copied ? copiedLabel : copyLabel}
    </ToastAction>
  );
}

// Shows every address the window refused to open for the user, so that it can be copied elsewhere.
export function OpenRefusedNotice() {
  const t = useTranslations("OpenRefused");
  useEffect(
    () =>
      onRefusedOpen((url) => {
        toast({
          title: t("title"),
          description: (
            <>
              {t("description")}
              <RefusedAddress url={url} label={t("addressLabel")} />
            </>
          ),
          action: <CopyAction url={url} copyLabel={t("copy")} copiedLabel={t("copied")} />,
          duration: NOTICE_DURATION_MS,
        });
      }),
    [t],
  );
  return null;
}
