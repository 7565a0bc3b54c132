"use client";

import * as Dialog from "@radix-ui/react-dialog";
import { Trash2 } from "lucide-react";
import { useTranslations } from "next-intl";
import { useState } from "react";
import type { PressProps } from "@/lib/requests/press";

const buttonBase =
  "inline-flex h-11 items-center justify-center gap-2 rounded-xl px-5 text-[15px] font-semibold transition " +
  "focus-visible:outline-none focus-visible:ring-4 focus-visible:ring-danger/30 disabled:cursor-not-allowed disabled:opacity-50";
const dangerButton = `${buttonBase} bg-danger text-white hover:opacity-90`;
const triggerButton = `${buttonBase} w-full border border-danger/40 bg-surface text-danger hover:bg-danger/10`;

// The typed word guards the one step that cannot be undone.
export function keywordMatches(typed: string, keyword: string): boolean {
  return typed.trim().toLowerCase() === keyword.toLowerCase();
}

// `confirm` is the deletion's press; `deleted`: the account is gone and the page is leaving.
export function DeleteAccountButton({ confirm, isDeleting = false, deleted = false }: { confirm: PressProps; isDeleting?: boolean; deleted?: boolean }) {
  const t = useTranslations("DeleteAccount");
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState("");
  const keyword = t("keyword");
  const canConfirm = keywordMatches(typed, keyword) && !deleted;

  const close = () => {
    setOpen(false);
    setTyped("");
  };

  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? setOpen(true) : isDeleting ? undefined : close())}>
      <Dialog.Trigger asChild>
        <button type="button" disabled={isDeleting} className={triggerButton}>
          <Trash2 className="h-4 w-4" aria-hidden />
          {isDeleting ? t("processing") : t("trigger")}
        </button>
      </Dialog.Trigger>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40 backdrop-blur-sm" />
        <Dialog.Content className="fixed top-1/2 left-1/2 z-50 w-[calc(100%-2rem)] max-w-md -translate-x-1/2 -translate-y-1/2 rounded-3xl border border-line bg-surface-strong p-6 text-ink shadow-2xl">
          <Dialog.Title className="text-lg font-semibold">{t("title")}</Dialog.Title>
          <Dialog.Description className="mt-2 text-sm text-muted">{t("description", { keyword })}</Dialog.Description>
          <input
            value={typed}
            onChange={(event) => setTyped(event.target.value)}
            placeholder={t("placeholder", { keyword })}
            aria-label={t("placeholder", { keyword })}
            disabled={isDeleting}
            autoComplete="off"
            className="mt-4 h-11 w-full rounded-xl border border-line bg-field px-3 text-[15px] text-ink outline-none focus:border-danger focus:ring-4 focus:ring-danger/15"
          />
          <div className="mt-5 flex flex-col-reverse gap-2 sm:flex-row sm:justify-end">
            <button
              type="button"
              onClick={close}
              disabled={isDeleting}
              className="inline-flex h-11 items-center justify-center rounded-xl border border-line px-5 text-[15px] font-medium transition hover:bg-black/5 disabled:opacity-50"
            >
              {isDeleting ? t("processing") : t("cancel")}
            </button>
            <button type="button" disabled={!canConfirm} className={dangerButton} {...confirm}>
              {isDeleting ? t("processing") : t("confirm")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
