"use client";

import { Paperclip } from "lucide-react";
import { useTranslations } from "next-intl";
import { type ChangeEvent, type DragEvent, type KeyboardEvent, type ReactNode, useEffect, useRef, useState } from "react";
import { AttachmentPreviewCard } from "@/components/attachments/AttachmentPreviewCard";
import { ATTACHMENT_ACCEPT, normalizeUploadAttachment, UPLOAD_INGESTED_EVENT, type UploadAttachment } from "@/components/attachments/upload-attachment";
import { PrimaryButton } from "@/components/ui/PrimaryButton";
import { inboxApi, uploadsApi } from "@/lib/api/endpoints";
import { errorText } from "@/lib/errors/error-text";
import { usePress } from "@/lib/requests/press";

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
  const [error, setError] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const [uploadName, setUploadName] = useState<string | null>(null);
  const [uploadError, setUploadError] = useState<string | null>(null);
  const [attachment, setAttachment] = useState<UploadAttachment | null>(null);

  // The file goes to the chat's pending attachments, not to the inbox; it still arrives there when the
  // dialog was closed meanwhile.
  const uploadAction = usePress(async (file: File) => {
    setUploadName(file.name);
    setUploadError(null);
    setAttachment(null);
    try {
      const reply = await uploadsApi.ingest(file);
      const uploaded = normalizeUploadAttachment(file, reply);
      setAttachment(uploaded);
      window.dispatchEvent(new CustomEvent(UPLOAD_INGESTED_EVENT, { detail: { attachment: uploaded } }));
    } catch (failure) {
      console.error("Failed to upload attachment:", failure);
      setUploadError(errorText(failure, t("upload.failed")));
    }
  });
  const uploading = uploadAction.pending;
  const upload = async (file: File | undefined) => {
    if (!file || saving) return;
    await uploadAction.run(file);
  };
  const onChoose = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    void upload(file);
  };
  const onDrop = (event: DragEvent<HTMLTextAreaElement>) => {
    if (!event.dataTransfer.files.length) return;
    event.preventDefault();
    void upload(event.dataTransfer.files[0]);
  };

  useEffect(() => {
    if (!active) return;
    const timer = setTimeout(() => area.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, [active]);

  // One capture per press: two Ctrl+Enter or a double-click before the reply save it once.
  const submitAction = usePress(async () => {
    const content = text.trim();
    if (!content) {
      setError(t("errors.required"));
      area.current?.focus();
      return;
    }
    setError(null);
    try {
      await inboxApi.create({ content, category: "idea", source: "quick_capture" });
      onTextChange("");
      onSaved();
    } catch (failure) {
      console.error("Failed to save capture:", failure);
      setError(errorText(failure, t("errors.saveFailed")));
    }
  });
  const saving = submitAction.pending;

  // Ctrl+Enter submits the form, so it is a press of its submit button (a held key's repeats are not).
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      if (!event.repeat) event.currentTarget.form?.requestSubmit();
    }
  };

  return (
    <form {...submitAction.form()} className="flex flex-col gap-3">
      <textarea
        ref={area}
        value={text}
        onChange={(event) => {
          onTextChange(event.target.value);
          setError(null);
        }}
        onKeyDown={onKeyDown}
        onDragOver={(event) => event.preventDefault()}
        onDrop={onDrop}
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
      {uploading ? (
        <p className="text-sm text-muted">{t("upload.uploading", { name: uploadName || t("upload.defaultName") })}</p>
      ) : uploadError ? (
        <p className="text-sm text-danger">{t("upload.error", { error: uploadError })}</p>
      ) : attachment ? (
        <AttachmentPreviewCard attachment={attachment} />
      ) : uploadName ? (
        <p className="text-sm text-muted">{t("upload.done", { name: uploadName })}</p>
      ) : null}
      <div className="flex items-center gap-2">
        {voiceControl}
        <input ref={chooser} type="file" accept={ATTACHMENT_ACCEPT} className="hidden" onChange={onChoose} tabIndex={-1} aria-hidden />
        <button
          type="button"
          onClick={() => chooser.current?.click()}
          disabled={saving || uploading}
          title={t("upload.button")}
          aria-label={t("upload.button")}
          className="flex h-10 w-10 items-center justify-center rounded-xl border border-line bg-surface-strong text-muted hover:text-ink disabled:opacity-50"
        >
          <Paperclip className="h-4 w-4" aria-hidden />
        </button>
        <PrimaryButton fullWidth={false} className="ml-auto h-11" disabled={!saving && !text.trim()} {...submitAction.submit()}>
          {saving ? t("saving") : t("submit")}
        </PrimaryButton>
      </div>
    </form>
  );
}
