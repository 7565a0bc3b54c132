// The composer's attachments: uploads from the chooser or a drop, those the capture tab hands over, and
// the polling of their processing jobs until each is ready or has failed.
import { useTranslations } from "next-intl";
import { useCallback, useEffect, useRef, useState } from "react";
import {
  ATTACHMENT_POLL_MS,
  attachmentNeedsPolling,
  getAttachmentPreviewKind,
  mergeUploadAttachmentJobResult,
  normalizeUploadAttachment,
  readMessageAttachment,
  UPLOAD_INGESTED_EVENT,
  type UploadAttachment,
} from "@/components/attachments/upload-attachment";
import { uploadsApi } from "@/lib/api/endpoints";
import { errorText } from "@/lib/errors/error-text";

export type UploadPreview = { attachment: UploadAttachment; url: string | null };

export function useChatAttachments() {
  const t = useTranslations("ChatPanel");
  const [pending, setPending] = useState<UploadAttachment[]>([]);
  const [preview, setPreviewState] = useState<UploadPreview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const previewUrl = useRef<string | null>(null);
  const alive = useRef(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (previewUrl.current) URL.revokeObjectURL(previewUrl.current);
      previewUrl.current = null;
    };
  }, []);

  useEffect(() => {
    const onIngested = (event: Event) => {
      const attachment = readMessageAttachment((event as CustomEvent<{ attachment?: unknown }>).detail?.attachment);
      if (!attachment) return;
      setPending((list) => [...list, attachment]);
      setError(null);
    };
    window.addEventListener(UPLOAD_INGESTED_EVENT, onIngested);
    return () => window.removeEventListener(UPLOAD_INGESTED_EVENT, onIngested);
  }, []);

  // Polls the processing jobs of the pending attachments; a new list starts over.
  useEffect(() => {
    const jobs = [...new Set(pending.filter(attachmentNeedsPolling).map((a) => a.job_id as string))];
    if (jobs.length === 0) return;
    let stopped = false;
    const poll = async () => {
      const answers = await Promise.all(
        jobs.map((id) =>
          uploadsApi.getJob(id).then(
            (reply) => [id, reply] as const,
            () => null,
          ),
        ),
      );
      if (stopped) return;
      setPending((list) => {
        let changed = false;
        const next = list.map((attachment) => {
          const answer = answers.find((a) => a && a[0] === attachment.job_id);
          if (!answer) return attachment;
          const merged = mergeUploadAttachmentJobResult(attachment, answer[1]);
          if (merged !== attachment) changed = true;
          return merged;
        });
        return changed ? next : list;
      });
    };
    void poll();
    const timer = setInterval(() => void poll(), ATTACHMENT_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [pending]);

  // A replaced preview's local address is released.
  const setPreview = useCallback((value: UploadPreview | null) => {
    if (previewUrl.current) URL.revokeObjectURL(previewUrl.current);
    previewUrl.current = value?.url ?? null;
    setPreviewState(value);
  }, []);

  // `blocked`: a turn runs or the history still loads.
  const upload = async (file: File | undefined, blocked: boolean) => {
    if (!file || blocked || uploading) return;
    setError(null);
    const shown: UploadAttachment = { filename: file.name, ...(file.type ? { content_type: file.type } : {}) };
    const kind = getAttachmentPreviewKind(shown);
    setPreview({ attachment: shown, url: kind === "image" || kind === "video" || kind === "pdf" ? URL.createObjectURL(file) : null });
    setUploading(true);
    try {
      const reply = await uploadsApi.ingest(file);
      if (alive.current) setPending((list) => [...list, normalizeUploadAttachment(file, reply)]);
    } catch (failure) {
      if (alive.current) setError(errorText(failure, t("attachments.uploadFailed")));
    } finally {
      if (alive.current) {
        setUploading(false);
        setPreview(null);
      }
    }
  };

  const clear = useCallback(() => {
    setPending([]);
    setPreview(null);
    setError(null);
  }, [setPreview]);

  const shown = uploading || !!error || !!preview || pending.length > 0;
  return { pending, preview, error, uploading, shown, upload, clear };
}
