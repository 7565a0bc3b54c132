"use client";

import { Cloud, CloudOff, Loader2, Upload } from "lucide-react";
import { useTranslations } from "next-intl";
import { type ChangeEvent, useRef, useState } from "react";
import { SectionCard } from "@/components/settings/SectionCard";
import { cn } from "@/components/ui/cn";
import { useFocusHandoff } from "@/components/ui/focus-handoff";
import { toast } from "@/components/ui/toast-store";
import { useResolvedProtectedMediaUrl } from "@/components/ui/useResolvedProtectedMediaUrl";
import { uploadsApi } from "@/lib/api/endpoints";
import { generatedAvatarUrl, shownName } from "@/lib/settings/avatar";
import { usePress } from "@/lib/requests/press";

export type SyncStatus = "synced" | "syncing" | "offline" | "error";

type Props = {
  avatarUrl?: string | null;
  displayName?: string | null;
  email?: string | null;
  syncStatus?: SyncStatus;
  onSaveAccount: (account: { displayName: string; avatarUrl: string }) => Promise<unknown>;
  onLogout: () => Promise<unknown>;
  isLoading?: boolean;
};

const SYNC_LOOK: Record<SyncStatus, { className: string; icon: typeof Cloud; spin?: boolean }> = {
  synced: { className: "text-emerald-700 dark:text-emerald-400", icon: Cloud },
  syncing: { className: "text-sky-700 dark:text-sky-400", icon: Loader2, spin: true },
  offline: { className: "text-muted", icon: CloudOff },
  error: { className: "text-danger", icon: CloudOff },
};

const buttonBase =
  "inline-flex h-10 items-center justify-center gap-2 rounded-xl border px-4 text-sm font-medium transition " +
  "focus-visible:outline-none focus-visible:ring-4 focus-visible:ring-brand/20 disabled:cursor-not-allowed disabled:opacity-50";
const buttonClassName = `${buttonBase} border-line text-ink hover:bg-black/5`;
const primaryClassName = `${buttonBase} border-brand bg-brand text-on-brand hover:bg-brand-strong`;

function Avatar({ src, name, alt }: { src: string | null; name: string; alt: string }) {
  const [broken, setBroken] = useState<string | null>(null);
  if (!src || broken === src) {
    return (
      <span
        role="img"
        aria-label={alt}
        className="flex h-16 w-16 shrink-0 items-center justify-center rounded-full bg-brand/15 text-2xl font-semibold text-brand-deep"
      >
        {name.charAt(0).toUpperCase()}
      </span>
    );
  }
  return (
    // eslint-disable-next-line @next/next/no-img-element -- stored and generated avatars are plain addresses
    <img src={src} alt={alt} onError={() => setBroken(src)} className="h-16 w-16 shrink-0 rounded-full border border-line bg-cream object-cover" />
  );
}

export function AccountSection({ avatarUrl, displayName, email, syncStatus = "synced", onSaveAccount, onLogout, isLoading = false }: Props) {
  const t = useTranslations("AccountSection");
  // The editor's fields exist only while editing; otherwise the card shows what is stored.
  const [draft, setDraft] = useState<{ name: string; avatar: string } | null>(null);
  const [uploading, setUploading] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  // The button pressed turns into the editor or back: the focus follows to its counterpart.
  const nameInput = useRef<HTMLInputElement>(null);
  const editButton = useRef<HTMLButtonElement>(null);
  const handOff = useFocusHandoff();
  const editing = draft !== null;
  const nameField = draft?.name ?? displayName ?? "";
  const avatarPath = draft?.avatar ?? avatarUrl ?? "";
  const setNameField = (name: string) => setDraft((current) => (current ? { ...current, name } : current));
  const setAvatarPath = (avatar: string) => setDraft((current) => (current ? { ...current, avatar } : current));
  const setEditing = (on: boolean) => {
    setDraft(on ? { name: displayName ?? "", avatar: avatarUrl ?? "" } : null);
    handOff(() => (on ? nameInput : editButton).current);
  };

  const fallback = t("fallbackUser");
  const name = shownName(displayName, email, fallback);
  const previewName = shownName(nameField, email, fallback);
  const stored = useResolvedProtectedMediaUrl(avatarUrl, { filename: "avatar", errorMessage: "Failed to resolve avatar url:" });
  const preview = useResolvedProtectedMediaUrl(avatarPath.trim() || null, {
    filename: "avatar",
    errorMessage: "Failed to resolve avatar preview url:",
  });
  const avatarSrc = editing ? (avatarPath.trim() ? preview : generatedAvatarUrl(previewName)) : avatarUrl ? stored : generatedAvatarUrl(name);

  const look = SYNC_LOOK[syncStatus] ?? SYNC_LOOK.synced;
  const SyncIcon = look.icon;

  const onFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (!file) return;
    if (!file.type.startsWith("image/")) {
      toast({ title: t("invalidFileTitle"), description: t("invalidFileDescription"), variant: "destructive" });
      return;
    }
    setUploading(true);
    try {
      const reply = (await uploadsApi.store(file)) as { file_path?: unknown; path?: unknown };
      const path = typeof reply.file_path === "string" && reply.file_path ? reply.file_path : typeof reply.path === "string" ? reply.path : "";
      if (!path) throw new Error("upload_missing_file_path");
      setAvatarPath(path);
      toast({ title: t("uploadSuccessTitle"), description: t("uploadSuccessDescription") });
    } catch (error) {
      console.error("Failed to upload avatar:", error);
      toast({ title: t("uploadErrorTitle"), description: t("uploadErrorDescription"), variant: "destructive" });
    } finally {
      setUploading(false);
    }
  };

  const save = usePress(async () => {
    try {
      await onSaveAccount({ displayName: nameField.trim(), avatarUrl: avatarPath.trim() });
      setEditing(false);
    } catch {
      // The page has told the user; the editor stays open.
    }
  });
  const isSavingAccount = save.pending;
  const leave = usePress(async () => {
    await onLogout();
  });
  const isLoggingOut = leave.pending;

  const cancel = () => setEditing(false);

  return (
    <SectionCard>
      <div className="flex items-center gap-4" aria-busy={isLoading}>
        <Avatar src={avatarSrc} name={editing ? previewName : name} alt={t("avatarAlt")} />
        <div className="min-w-0 flex-1">
          <p className="truncate text-lg font-semibold text-ink" data-testid="account-name">
            {editing ? previewName : name}
          </p>
          <p className="truncate text-sm text-muted">{email || t("unboundEmail")}</p>
          <p className={cn("mt-1 flex items-center gap-1.5 text-xs font-medium", look.className)}>
            <SyncIcon className={cn("h-3.5 w-3.5", look.spin && "animate-spin")} aria-hidden />
            {t(`syncStatus.${syncStatus}`)}
          </p>
        </div>
      </div>

      {editing ? (
        <div className="mt-5 grid gap-4">
          <label className="grid gap-1.5 text-sm font-medium text-ink">
            {t("displayName")}
            <input
              ref={nameInput}
              value={nameField}
              onChange={(event) => setNameField(event.target.value)}
              placeholder={t("displayNamePlaceholder")}
              maxLength={100}
              disabled={isSavingAccount}
              className="h-11 rounded-xl border border-line bg-field px-3 text-[15px] font-normal outline-none focus:border-brand focus:ring-4 focus:ring-brand/15"
            />
          </label>
          <div className="grid gap-1.5">
            <span className="text-sm font-medium text-ink">{t("avatar")}</span>
            <div className="flex flex-wrap items-center gap-3">
              <button type="button" className={buttonClassName} disabled={uploading || isSavingAccount} onClick={() => fileInput.current?.click()}>
                <Upload className="h-4 w-4" aria-hidden />
                {uploading ? t("uploading") : t("uploadButton")}
              </button>
              <input ref={fileInput} type="file" accept="image/*" className="hidden" data-testid="avatar-file" onChange={onFile} />
            </div>
            <p className="text-xs text-muted">{t("uploadHint")}</p>
          </div>
        </div>
      ) : null}

      <div className="mt-5 flex flex-wrap justify-end gap-2">
        {editing ? (
          <>
            <button type="button" className={buttonClassName} onClick={cancel}>
              {t("cancel")}
            </button>
            <button
              type="button"
              className={cn(primaryClassName, "aria-disabled:cursor-not-allowed aria-disabled:opacity-50")}
              disabled={uploading && !isSavingAccount}
              {...save.press()}
            >
              {isSavingAccount ? t("saving") : t("save")}
            </button>
          </>
        ) : (
          <button ref={editButton} type="button" className={buttonClassName} disabled={isLoggingOut} onClick={() => setEditing(true)}>
            {t("edit")}
          </button>
        )}
        <button
          type="button"
          className={cn(buttonClassName, "aria-disabled:cursor-not-allowed aria-disabled:opacity-50")}
          disabled={isSavingAccount && !isLoggingOut}
          {...leave.press()}
        >
          {isLoggingOut ? t("processing") : t("logout")}
        </button>
      </div>
    </SectionCard>
  );
}
