"use client";

import { ExternalLink, File, FileText, Film, Image as ImageIcon, Maximize2, X } from "lucide-react";
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { type AttachmentPreviewKind, getAttachmentPreviewKind, type UploadAttachment } from "@/components/attachments/upload-attachment";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/Spinner";
import { uploadsApi } from "@/lib/api/endpoints";

const KIND_ICONS: Record<AttachmentPreviewKind, typeof File> = {
  image: ImageIcon,
  video: Film,
  pdf: FileText,
  document: FileText,
  file: File,
};

const VIEWER_LABELS: Partial<Record<AttachmentPreviewKind, [string, string]>> = {
  image: ["Image", "Image preview: "],
  video: ["Video", "Video preview: "],
  pdf: ["PDF", "PDF preview: "],
};

export type AttachmentPreviewCardProps = {
  attachment: UploadAttachment;
  statusText?: string;
  statusClassName?: string;
  className?: string;
  overrideUrl?: string | null;
  resolveUrl?: boolean;
};

// Asks the stored file's time-limited address; an answer for an earlier file is dropped.
function usePreviewUrl(filePath: string | undefined, overrideUrl: string | null | undefined, resolveUrl: boolean) {
  const [state, setState] = useState<{ key: string; url: string | null; loading: boolean }>({ key: "", url: null, loading: false });
  const key = JSON.stringify([filePath ?? null, overrideUrl ?? null, resolveUrl]);
  const wanted = !overrideUrl && resolveUrl && !!filePath;
  useEffect(() => {
    if (!wanted || !filePath) return;
    let current = true;
    uploadsApi
      .presign({ filePath })
      .then((reply) => {
        if (current) setState({ key, url: typeof reply?.url === "string" ? reply.url : null, loading: false });
      })
      .catch(() => {
        if (current) setState({ key, url: null, loading: false });
      });
    return () => {
      current = false;
    };
  }, [key, wanted, filePath]);
  if (overrideUrl) return { url: overrideUrl, loading: false };
  if (!wanted) return { url: null, loading: false };
  if (state.key !== key) return { url: null, loading: true };
  return { url: state.url, loading: state.loading };
}

export function AttachmentPreviewCard({
  attachment,
  statusText,
  statusClassName,
  className,
  overrideUrl = null,
  resolveUrl = true,
}: AttachmentPreviewCardProps) {
  const kind = getAttachmentPreviewKind(attachment);
  const { url, loading } = usePreviewUrl(attachment.file_path, overrideUrl, resolveUrl);
  const [failedKey, setFailedKey] = useState<string | null>(null);
  const [viewerKey, setViewerKey] = useState<string | null>(null);
  // The viewer and the failure mark belong to one file name, kind and address.
  const mediaKey = JSON.stringify([attachment.filename, kind, url]);
  const failed = failedKey === mediaKey;
  const viewable = !!url && !failed && (kind === "image" || kind === "video" || kind === "pdf");
  const viewerOpen = viewerKey === mediaKey && viewable;
  const Icon = KIND_ICONS[kind];
  const name = attachment.filename;

  const iconArea = <div className="flex h-24 items-center justify-center text-muted">{loading ? <Spinner /> : <Icon className="h-8 w-8" aria-hidden />}</div>;

  let media = iconArea;
  if (url && !failed) {
    if (kind === "image") {
      media = (
        <button
          type="button"
          className="block aspect-[4/3] w-full overflow-hidden bg-black/5"
          aria-label={`Open preview for ${name}`}
          onClick={() => setViewerKey(mediaKey)}
        >
          {/* eslint-disable-next-line @next/next/no-img-element -- a signed address of the service, not a build asset */}
          <img src={url} alt={name} loading="lazy" className="h-full w-full object-cover" onError={() => setFailedKey(mediaKey)} />
        </button>
      );
    } else if (kind === "video") {
      media = (
        <div className="aspect-video w-full bg-black">
          <video src={url} controls preload="metadata" className="h-full w-full" onError={() => setFailedKey(mediaKey)} />
        </div>
      );
    } else if (kind === "pdf") {
      media = (
        <button
          type="button"
          className="flex h-24 w-full items-center justify-center text-muted"
          aria-label={`Open preview for ${name}`}
          onClick={() => setViewerKey(mediaKey)}
        >
          <FileText className="h-12 w-12" aria-hidden />
        </button>
      );
    }
  }

  return (
    <div className={cn("w-56 max-w-full overflow-hidden rounded-xl border border-line bg-surface-strong text-ink", className)} data-testid="attachment-card">
      {media}
      <div className="flex items-center gap-2 px-2 py-1.5">
        <Icon className="h-4 w-4 shrink-0 text-muted" aria-hidden />
        <div className="min-w-0 flex-1">
          <p className="truncate text-xs font-medium" title={name}>
            {name}
          </p>
          {statusText ? <p className={cn("truncate text-[11px] text-muted", statusClassName)}>{statusText}</p> : null}
        </div>
        {loading ? (
          <Spinner className="h-3 w-3" />
        ) : url ? (
          <div className="flex shrink-0 items-center gap-1">
            {viewable ? (
              <button type="button" className="rounded p-1 hover:bg-black/5" aria-label={`Open preview for ${name}`} onClick={() => setViewerKey(mediaKey)}>
                <Maximize2 className="h-3.5 w-3.5" aria-hidden />
              </button>
            ) : null}
            <a href={url} target="_blank" rel="noreferrer noopener" className="rounded p-1 hover:bg-black/5" aria-label={`Open ${name} in a new tab`}>
              <ExternalLink className="h-3.5 w-3.5" aria-hidden />
            </a>
          </div>
        ) : null}
      </div>
      {viewerOpen && url ? <AttachmentViewer kind={kind} url={url} name={name} onClose={() => setViewerKey(null)} /> : null}
    </div>
  );
}

function AttachmentViewer({ kind, url, name, onClose }: { kind: AttachmentPreviewKind; url: string; name: string; onClose: () => void }) {
  useEffect(() => {
    const previous = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    // Escape closes the viewer only, not the dialog it was opened from: it is taken before the dialog's
    // own listener sees it.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      document.body.style.overflow = previous;
      window.removeEventListener("keydown", onKey, true);
    };
  }, [onClose]);
  const [kindLabel, ariaPrefix] = VIEWER_LABELS[kind] ?? ["", ""];
  return createPortal(
    <div
      className="fixed inset-0 z-[1000] flex items-center justify-center bg-black/80 p-4"
      role="dialog"
      aria-modal="true"
      aria-label={ariaPrefix + name}
      onMouseDown={(event) => event.target === event.currentTarget && onClose()}
    >
      <div className="flex max-h-full w-full max-w-5xl flex-col overflow-hidden rounded-xl bg-surface-strong text-ink">
        <div className="flex items-center gap-2 border-b border-line px-3 py-2">
          <p className="min-w-0 flex-1 truncate text-sm font-medium">{name}</p>
          <span className="text-xs text-muted">{kindLabel}</span>
          <a href={url} target="_blank" rel="noreferrer noopener" className="rounded p-1 hover:bg-black/5" aria-label={`Open ${name} in a new tab`}>
            <ExternalLink className="h-4 w-4" aria-hidden />
          </a>
          <button type="button" className="rounded p-1 hover:bg-black/5" aria-label="Close preview" onClick={onClose}>
            <X className="h-4 w-4" aria-hidden />
          </button>
        </div>
        <div className="flex min-h-0 flex-1 items-center justify-center bg-black">
          {kind === "image" ? (
            // eslint-disable-next-line @next/next/no-img-element -- a signed address of the service
            <img src={url} alt={name} className="max-h-[80vh] max-w-full object-contain" />
          ) : kind === "video" ? (
            <video src={url} controls autoPlay playsInline className="max-h-[80vh] max-w-full" />
          ) : (
            <iframe src={url} title={name} className="h-[80vh] w-full bg-white" />
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
