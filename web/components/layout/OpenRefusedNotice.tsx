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

// The number of a tel: address, as a person dials it; null for any other address.
export function telephoneNumberOf(url: string): string | null {
  if (!/^tel:/i.test(url)) return null;
  let number = url.slice(4);
  try {
    number = decodeURIComponent(number);
  } catch {
    // a stray "%" is kept as written
  }
  number = number.split(";")[0].trim();
  return number || null;
}

// Shows every address the window refused or could not hand on for the user (a telephone number with no
// program to call it, too), so that it can be copied elsewhere.
export function OpenRefusedNotice() {
  const t = useTranslations("OpenRefused");
  useEffect(
    () =>
      onRefusedOpen((url) => {
        const number = telephoneNumberOf(url);
        const texts = number
          ? { title: t("number.title"), description: t("number.description"), label: t("number.label"), copy: t("number.copy") }
          : { title: t("title"), description: t("description"), label: t("addressLabel"), copy: t("copy") };
        const shown = number ?? url;
        toast({
          title: texts.title,
          description: (
            <>
              {texts.description}
              <RefusedAddress url={shown} label={texts.label} />
            </>
          ),
          action: <CopyAction url={shown} copyLabel={texts.copy} copiedLabel={t("copied")} />,
          duration: NOTICE_DURATION_MS,
        });
      }),
    [t],
  );
  return null;
}
