"use client";

import * as Dialog from "@radix-ui/react-dialog";
import { Rabbit, X } from "lucide-react";
import { useTranslations } from "next-intl";
import { useRef, useState } from "react";
import { useReturnFocus } from "@/components/ui/dialog-focus";
import { PrimaryButton } from "@/components/ui/PrimaryButton";

// A full-window cover with one line to write a passing thought down. It only collects the text:
// onSave(text) gets the trimmed text when there is any, then onClose() runs; Escape (anywhere on the pad)
// or the close button close without saving. The field is empty every time the pad opens.
export function DistractionPad({ open, onClose, onSave }: PadProps & { open: boolean }) {
  // The body unmounts while closed, so its text is gone when the pad opens again.
  if (!open || typeof document === "undefined") return null;
  return <PadBody onClose={onClose} onSave={onSave} />;
}

type PadProps = { onClose: () => void; onSave: (text: string) => void };

function PadBody({ onClose, onSave }: PadProps) {
  const t = useTranslations("FocusPage.distractionPad");
  const [text, setText] = useState("");
  const field = useRef<HTMLInputElement>(null);

  const returnFocus = useReturnFocus();
  const close = onClose;
  const save = () => {
    const trimmed = text.trim();
    if (trimmed) onSave(trimmed);
    close();
  };

  return (
    <Dialog.Root open onOpenChange={(next) => (next ? undefined : close())}>
      <Dialog.Portal>
        <Dialog.Content
          aria-modal="true"
          aria-label={t("title")}
          aria-describedby={undefined}
          onOpenAutoFocus={(event) => {
            returnFocus.onOpenAutoFocus();
            event.preventDefault();
            field.current?.focus();
          }}
          onCloseAutoFocus={returnFocus.onCloseAutoFocus}
          className="fixed inset-0 z-[60] flex items-center justify-center bg-surface-strong/85 p-6 outline-none backdrop-blur-xl"
        >
          <button
            type="button"
            onClick={close}
            aria-label={t("close")}
            title={t("close")}
            className="absolute top-4 right-4 inline-flex h-10 w-10 items-center justify-center rounded-full border border-line bg-surface-strong text-ink hover:border-brand/60"
          >
            <X aria-hidden className="h-5 w-5" />
          </button>
          <div className="flex w-full max-w-md flex-col items-center gap-5 text-center">
            <span aria-hidden className="inline-flex h-16 w-16 items-center justify-center rounded-full bg-brand/15 text-brand-deep">
              <Rabbit className="h-8 w-8" />
            </span>
            <h2 className="text-xl font-semibold text-ink">{t("title")}</h2>
            <input
              ref={field}
              type="text"
              value={text}
              maxLength={2000}
              onChange={(event) => setText(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && !event.nativeEvent.isComposing) {
                  event.preventDefault();
                  save();
                }
              }}
              placeholder={t("placeholder")}
              aria-label={t("placeholder")}
              className="h-12 w-full rounded-xl border border-line bg-surface-strong px-4 text-[15px] text-ink outline-none placeholder:text-muted focus:border-brand focus:ring-4 focus:ring-brand/20"
            />
            <PrimaryButton onClick={save}>{t("save")}</PrimaryButton>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
