"use client";

import { Pencil, Sparkles, Trash2, X } from "lucide-react";
import { useTranslations } from "next-intl";
import { useState } from "react";
import { type InboxItem, styleOf } from "@/components/inbox/categories";
import { cn } from "@/components/ui/cn";
import { ConfirmDialog } from "@/components/ui/ConfirmDialog";
import { INBOX_CATEGORIES } from "@/lib/inbox/classify";
import { usePress } from "@/lib/requests/press";

export type InboxItemHandlers = {
  onClose: () => void;
  // Answers whether the change was saved.
  onUpdate: (item: InboxItem, patch: { content: string; category: string }) => Promise<boolean>;
  onDelete: (item: InboxItem) => void;
  onDecompose: (item: InboxItem, options: { autoDecompose: boolean }) => void;
  onOpenTask: (item: InboxItem) => void;
};

// `gone`: the item was deleted elsewhere; what was typed stays here to be copied, with the reason.
type Props = InboxItemHandlers & { item: InboxItem; gone?: boolean; variant: "panel" | "drawer" };

// Sorting one item: category, wording, and the way on to its task. The local copy follows the item when
// it changes elsewhere, unless the user has changed that field here and not saved it.
function InboxItemEditor({ item, gone = false, variant, onClose, onUpdate, onDelete, onDecompose, onOpenTask }: Props) {
  const t = useTranslations("InboxPage.detail");
  const tc = useTranslations("Inbox.categories");
  const te = useTranslations("TimelineSection.actions");
  const [content, setContent] = useState(item.content);
  const [category, setCategory] = useState(item.category);
  const [seen, setSeen] = useState({ content: item.content, category: item.category });
  if (seen.content !== item.content || seen.category !== item.category) {
    setSeen({ content: item.content, category: item.category });
    if (content === seen.content) setContent(item.content);
    if (category === seen.category) setCategory(item.category);
  }
  // The values of the save under way: pressing Save again with them sends nothing more.
  const [sending, setSending] = useState<{ content: string; category: string } | null>(null);
  const base = sending ?? item;
  const changed = content !== base.content || category !== base.category;
  const [confirming, setConfirming] = useState(false);

  const send = async () => {
    const values = { content, category };
    setSending(values);
    try {
      return await onUpdate(item, values);
    } finally {
      setSending((now) => (now === values ? null : now));
    }
  };
  // A pending change is saved before the navigation or breakdown that follows, so that reads it.
  const saveIfChanged = async () => (changed ? send() : true);
  // Save stays in its place whether or not there is anything to save, so a second click of a
  // double-click lands on it (and does nothing), never on what would come up under the pointer.
  const save = usePress(async () => {
    if (!changed) return;
    const saved = await send();
    if (saved && row) onClose();
  });
  const onward = usePress(async (go: () => void) => {
    if (await saveIfChanged()) go();
  });

  const row = variant === "drawer";
  return (
    <div className="grid gap-4">
      <div className="flex items-center justify-between">
        <h2 className="text-lg font-semibold text-ink">{t("title")}</h2>
        <button type="button" onClick={onClose} aria-label={t("close")} className="rounded-full p-1.5 text-muted hover:bg-black/5 hover:text-ink">
          <X className="h-5 w-5" aria-hidden />
        </button>
      </div>
      <div className="grid gap-2">
        <p className="text-sm font-medium text-muted">{t("whatIsIt")}</p>
        <div className={cn("grid gap-2", row ? "grid-cols-4" : "grid-cols-2")}>
          {INBOX_CATEGORIES.map((key) => (
            <button
              key={key}
              type="button"
              aria-pressed={category === key}
              onClick={() => setCategory(key)}
              className={cn(
                "rounded-xl border px-2 py-2 text-sm font-medium transition",
                category === key ? styleOf(key).button : "border-line text-muted hover:text-ink",
              )}
            >
              {tc(key)}
            </button>
          ))}
        </div>
      </div>
      {gone ? (
        <p role="alert" className="rounded-xl border border-danger/40 bg-danger/10 p-3 text-sm text-danger">
          {t("gone")}
        </p>
      ) : null}
      <textarea
        value={content}
        onChange={(event) => setContent(event.target.value)}
        placeholder={t("contentPlaceholder")}
        aria-label={t("contentPlaceholder")}
        rows={row ? 3 : 5}
        maxLength={10000}
        className="w-full resize-none rounded-xl border border-line bg-field p-3 text-[15px] text-ink outline-none focus:border-brand focus:ring-4 focus:ring-brand/15"
      />
      <div className="grid gap-2">
        {item.task_id ? (
          <button
            type="button"
            {...onward.press(() => onOpenTask(item))}
            className="inline-flex h-11 items-center justify-center gap-2 rounded-xl border border-line bg-surface-strong text-sm font-medium text-ink hover:border-brand/50 aria-disabled:opacity-60"
          >
            <Pencil className="h-4 w-4" aria-hidden />
            {te("editTask")}
          </button>
        ) : null}
        {category === "task" ? (
          <button
            type="button"
            {...onward.press(() => onDecompose(item, { autoDecompose: Boolean(item.task_id) }))}
            className="inline-flex h-11 items-center justify-center gap-2 rounded-xl bg-brand text-sm font-semibold text-on-brand hover:bg-brand-strong aria-disabled:opacity-60"
          >
            <Sparkles className="h-4 w-4" aria-hidden />
            {item.task_id ? t("continueBreakdown") : t("breakDown")}
          </button>
        ) : null}
        <button
          type="button"
          {...save.press()}
          {...(changed ? {} : { "aria-disabled": true as const })}
          {...(sending ? { "aria-busy": true as const } : {})}
          className="inline-flex h-11 items-center justify-center rounded-xl border border-brand/60 text-sm font-semibold text-brand-deep hover:bg-brand/10 aria-disabled:border-line aria-disabled:text-muted aria-disabled:hover:bg-transparent"
        >
          {t("save")}
        </button>
        {row ? null : (
          <>
            <button
              type="button"
              onClick={() => setConfirming(true)}
              className="inline-flex h-11 items-center justify-center gap-2 rounded-xl text-sm font-medium text-danger hover:bg-danger/10"
            >
              <Trash2 className="h-4 w-4" aria-hidden />
              {t("delete")}
            </button>
            <ConfirmDialog
              open={confirming}
              onOpenChange={setConfirming}
              title={t("confirmDelete")}
              confirmLabel={t("delete")}
              cancelLabel={t("cancel")}
              onConfirm={() => {
                onDelete(item);
                onClose();
              }}
            />
          </>
        )}
      </div>
    </div>
  );
}

export function InboxDetailPanel(props: InboxItemHandlers & { item: InboxItem; gone?: boolean }) {
  const t = useTranslations("InboxPage.detail");
  return (
    <aside aria-label={t("title")} className="sticky top-6 hidden h-fit w-72 shrink-0 rounded-3xl border border-line bg-surface p-5 md:block lg:w-80">
      <InboxItemEditor key={props.item.id} {...props} variant="panel" />
    </aside>
  );
}

export function InboxMobileDrawer(props: InboxItemHandlers & { item: InboxItem; gone?: boolean; open: boolean }) {
  if (!props.open) return null;
  return (
    <div
      className="fixed inset-0 z-50 flex items-end bg-black/40 md:hidden"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) props.onClose();
      }}
    >
      <div role="dialog" aria-modal="true" className="max-h-[85vh] w-full overflow-y-auto rounded-t-3xl bg-surface-strong p-5 shadow-2xl">
        <InboxItemEditor key={props.item.id} {...props} variant="drawer" />
      </div>
    </div>
  );
}
