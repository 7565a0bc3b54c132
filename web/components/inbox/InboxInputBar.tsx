"use client";

import { Send } from "lucide-react";
import { useTranslations } from "next-intl";
import { type KeyboardEvent, type ReactNode, useState } from "react";
import { useLatest } from "@/lib/requests/hooks";
import { usePress } from "@/lib/requests/press";

type Props = {
  // Resolves true when the item was saved; the line is cleared only then.
  onSubmit: (text: string) => Promise<boolean>;
  placeholder: string;
  // Locks the text field (while dictating); the send button stays usable.
  disabled?: boolean;
  text: string;
  onTextChange: (text: string) => void;
  voiceControl?: ReactNode;
};

export function InboxInputBar({ onSubmit, placeholder, disabled, text, onTextChange, voiceControl }: Props) {
  const t = useTranslations("InboxPage");
  const [failed, setFailed] = useState(false);
  const typed = useLatest(text);

  // One capture at a time: two Enters send the line once.
  const sending = usePress(async () => {
    const content = text.trim();
    if (!content) return;
    const saved = await onSubmit(content);
    setFailed(!saved);
    // A failed capture keeps the thought in the line, and so does a line typed on meanwhile.
    if (saved && typed.current.trim() === content) onTextChange("");
  });
  // Enter submits the line's form; not with Shift, nor the Enter that ends a composition.
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && (event.shiftKey || event.nativeEvent.isComposing)) event.preventDefault();
  };

  return (
    <div className="grid grid-cols-[minmax(0,1fr)] gap-1.5">
      <form
        {...sending.form()}
        className="flex items-center gap-2 rounded-2xl border border-line bg-surface-strong p-2 shadow-sm focus-within:border-brand focus-within:ring-4 focus-within:ring-brand/15"
      >
        <input
          value={text}
          onChange={(event) => {
            onTextChange(event.target.value);
            setFailed(false);
          }}
          onKeyDown={onKeyDown}
          placeholder={placeholder}
          aria-label={placeholder}
          disabled={disabled}
          maxLength={10000}
          className="h-10 min-w-0 flex-1 bg-transparent px-2 text-[15px] text-ink outline-none disabled:opacity-60"
        />
        {voiceControl}
        <button
          disabled={!text.trim()}
          {...sending.submit()}
          aria-label={t("capture.submit")}
          className="flex h-10 w-10 items-center justify-center rounded-xl bg-brand text-on-brand hover:bg-brand-strong disabled:opacity-50 aria-disabled:opacity-50"
        >
          <Send className="h-4 w-4" aria-hidden />
        </button>
      </form>
      {failed ? (
        <p role="alert" className="px-2 text-sm text-danger">
          {t("capture.failed")}
        </p>
      ) : null}
    </div>
  );
}
