"use client";

import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { MoreHorizontal } from "lucide-react";
import { useTranslations } from "next-intl";
import { type MouseEvent, useLayoutEffect, useRef, useState } from "react";
import { cn } from "@/components/ui/cn";
import { MenuContent } from "@/components/ui/menu";
import { Spinner } from "@/components/ui/Spinner";
import type { TimelineTask } from "@/lib/tasks/records";

type Settle = unknown | Promise<unknown>;

// What a row's menu can do with its task; the section hands these through from the page.
export type TimelineRowActions = {
  onEdit?: (task: TimelineTask) => Settle;
  onToggleMustDoToday?: (id: string, mustDo: boolean) => Settle;
  onMarkInProgress?: (id: string) => Settle;
  onComplete?: (id: string) => Settle;
  onSnooze?: (id: string, minutes: number) => Settle;
  onDelete?: (id: string) => Settle;
};

export type TimelineRowMenuProps = TimelineRowActions & {
  task: TimelineTask;
  pending: boolean;
  run: (action: () => Settle, event?: MouseEvent) => Promise<void>;
};

const SNOOZE_CHOICES = [
  { minutes: 30, key: "snooze30" },
  { minutes: 60, key: "snooze60" },
  { minutes: 180, key: "snooze180" },
  { minutes: 1440, key: "snoozeTomorrow" },
] as const;

const item =
  "flex w-full cursor-default items-center rounded-lg px-2.5 py-1.5 text-left text-sm text-ink outline-none transition select-none hover:bg-black/5 data-[disabled]:opacity-60 data-[highlighted]:bg-black/5";
const heading = "px-2.5 pt-1 pb-0.5 text-[11px] font-semibold tracking-wide text-muted uppercase";

// The "more actions" menu of a timeline row: a menu in the keyboard's sense (the arrow keys move through
// its entries, typing jumps to one, Escape closes it). Delete asks first, inside the same menu. The keys
// move the focus at once, so Enter right after an arrow acts on the entry the arrow went to, never on
// "Delete" when the arrow left it for "Cancel".
export function TimelineRowMenu({ task, pending, run, onEdit, onToggleMustDoToday, onMarkInProgress, onComplete, onSnooze, onDelete }: TimelineRowMenuProps) {
  const t = useTranslations("TimelineSection");
  const [open, setOpen] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const cancelRef = useRef<HTMLDivElement>(null);
  const deleteRef = useRef<HTMLDivElement>(null);
  const close = () => {
    setOpen(false);
    setConfirmDelete(false);
  };
  // The entry that had the focus is gone when the question comes or goes: the focus moves to its answer
  // before the next key is handled.
  useLayoutEffect(() => {
    if (open) (confirmDelete ? cancelRef : deleteRef).current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a switch between the two views moves the focus
  }, [confirmDelete]);
  const inProgressShown = task.status !== "in_progress" && task.status !== "ai_running";
  const hasTaskSection = Boolean(onEdit || onToggleMustDoToday || (onMarkInProgress && inProgressShown) || (onComplete && task.task_type !== "checkin"));
  // An entry closes the menu (Radix does on select), then runs its action on the row.
  const entry = (label: string, action: () => Settle, key?: number) => (
    <DropdownMenu.Item key={key} className={item} onSelect={() => void run(action)}>
      {label}
    </DropdownMenu.Item>
  );
  return (
    <DropdownMenu.Root open={open} onOpenChange={(next) => (next ? setOpen(true) : close())}>
      <DropdownMenu.Trigger asChild>
        <button
          type="button"
          title={t("moreActions")}
          aria-label={t("moreActions")}
          disabled={pending}
          onClick={(event) => event.stopPropagation()}
          className="rounded-lg p-1.5 text-muted transition hover:bg-black/5 hover:text-ink disabled:opacity-40"
        >
          {pending ? <Spinner className="h-4 w-4" /> : <MoreHorizontal className="h-4 w-4" aria-hidden />}
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <MenuContent
          align="end"
          sideOffset={8}
          className="z-50 grid w-56 rounded-2xl border border-line bg-surface-strong p-1.5 text-ink shadow-xl outline-none"
          // The menu is portalled but its events still bubble to the row in React: keep them from opening the task.
          onClick={(event) => event.stopPropagation()}
        >
          {confirmDelete ? (
            <div className="grid gap-2 p-2">
              <p className="text-sm font-semibold">{t("deleteConfirmTitle")}</p>
              <p className="text-xs text-muted">{t("deleteConfirmDescription")}</p>
              <div className="flex justify-end gap-2 pt-1">
                <DropdownMenu.Item
                  ref={cancelRef}
                  className="cursor-default rounded-lg px-3 py-1.5 text-sm outline-none hover:bg-black/5 data-[highlighted]:bg-black/5"
                  onSelect={(event) => {
                    event.preventDefault();
                    setConfirmDelete(false);
                  }}
                >
                  {t("cancel")}
                </DropdownMenu.Item>
                <DropdownMenu.Item
                  disabled={pending}
                  className="cursor-default rounded-lg bg-danger px-3 py-1.5 text-sm font-semibold text-white outline-none data-[disabled]:opacity-60 data-[highlighted]:ring-2 data-[highlighted]:ring-danger/40"
                  onSelect={(event) => {
                    event.preventDefault();
                    void run(() => onDelete?.(task.id)).then(close);
                  }}
                >
                  {pending ? t("deleting") : t("delete")}
                </DropdownMenu.Item>
              </div>
            </div>
          ) : (
            <>
              {hasTaskSection ? <DropdownMenu.Label className={heading}>{t("sectionTask")}</DropdownMenu.Label> : null}
              {onEdit ? entry(t("edit"), () => onEdit(task)) : null}
              {onToggleMustDoToday
                ? entry(task.must_do_today ? t("removeMustDo") : t("mustDo"), () => onToggleMustDoToday(task.id, !task.must_do_today))
                : null}
              {onMarkInProgress && inProgressShown ? entry(t("inProgress"), () => onMarkInProgress(task.id)) : null}
              {onComplete && task.task_type !== "checkin" ? entry(t("complete"), () => onComplete(task.id)) : null}
              {onSnooze ? (
                <>
                  <DropdownMenu.Label className={heading}>{t("sectionSnooze")}</DropdownMenu.Label>
                  {SNOOZE_CHOICES.map((choice) => entry(t(choice.key), () => onSnooze(task.id, choice.minutes), choice.minutes))}
                </>
              ) : null}
              {onDelete ? (
                <>
                  <DropdownMenu.Separator className="my-1 border-t border-line" />
                  <DropdownMenu.Item
                    ref={deleteRef}
                    className={cn(item, "text-danger")}
                    onSelect={(event) => {
                      event.preventDefault();
                      setConfirmDelete(true);
                    }}
                  >
                    {t("deleteTask")}
                  </DropdownMenu.Item>
                </>
              ) : null}
            </>
          )}
        </MenuContent>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
