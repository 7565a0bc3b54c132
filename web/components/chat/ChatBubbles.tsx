"use client";

// The parts of the conversation as drawn: messages, the reply in progress, the step draft, the
// composer's attachment area and its icon buttons.
import { Bot, Loader2 } from "lucide-react";
import { useTranslations } from "next-intl";
import { memo, type ReactNode } from "react";
import { AttachmentPreviewCard } from "@/components/attachments/AttachmentPreviewCard";
import { attachmentStatusKey, type UploadAttachment } from "@/components/attachments/upload-attachment";
import { ChatMarkdown } from "@/components/chat/ChatMarkdown";
import { type ChatMessage, deviceRunsOf, type LiveChatReply, type StepDraftPreview } from "@/components/chat/chat-model";
import { DeviceRunBlock } from "@/components/chat/DeviceRunBlock";
import type { UploadPreview } from "@/components/chat/useChatAttachments";
import { Spinner } from "@/components/ui/Spinner";
import type { PressProps } from "@/lib/requests/press";

const EXPECTATIONS = ["aligned", "partial", "mismatch", "unknown"] as const;
const NEXT_ACTIONS = ["keep_current_step_open", "run_content_attempt", "mark_step_done", "replan", "fail_step"] as const;
const isOneOf = <T extends string>(list: readonly T[], value: string | undefined | null): value is T => !!value && (list as readonly string[]).includes(value);

export function Avatar() {
  return (
    <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-brand/15 text-brand-deep" aria-hidden>
      <Bot className="h-4 w-4" />
    </span>
  );
}

function ContextChip({ label }: { label: string | null }) {
  if (!label) return null;
  return <span className="inline-block max-w-full truncate rounded-full bg-brand/10 px-2 py-0.5 text-[11px] text-brand-deep">{label}</span>;
}

function AttachmentList({ attachments }: { attachments: UploadAttachment[] | undefined }) {
  if (!attachments?.length) return null;
  return (
    <div className="flex flex-wrap gap-2">
      {attachments.map((attachment, index) => (
        <AttachmentPreviewCard key={`${attachment.file_path ?? attachment.filename}-${index}`} attachment={attachment} className="w-40" />
      ))}
    </div>
  );
}

export const MessageBubble = memo(function MessageBubble({ message, contextLabel }: { message: ChatMessage; contextLabel: string | null }) {
  if (message.role === "user") {
    return (
      <div className="flex flex-col items-end gap-1" data-testid="chat-message" data-role="user">
        <ContextChip label={contextLabel} />
        <div className="max-w-[85%] whitespace-pre-wrap break-words rounded-2xl rounded-tr-sm bg-brand px-3 py-2 text-sm text-on-brand">{message.content}</div>
        <AttachmentList attachments={message.attachments} />
      </div>
    );
  }
  return (
    <div className="flex gap-2" data-testid="chat-message" data-role="assistant" data-delivery-status={message.delivery_status ?? ""}>
      <Avatar />
      <div className="min-w-0 max-w-[85%] space-y-2">
        <ContextChip label={contextLabel} />
        <div className="rounded-2xl rounded-tl-sm bg-surface-strong px-3 py-2 shadow-sm" role={message.send_failed ? "alert" : undefined}>
          <ChatMarkdown content={message.content} />
        </div>
        <DeviceRunBlock runs={deviceRunsOf(message.artifacts)} />
        <AttachmentList attachments={message.attachments} />
      </div>
    </div>
  );
});

export function StepDraftCard({ preview }: { preview: StepDraftPreview }) {
  const t = useTranslations("ChatPanel");
  const attempt = preview.attemptKind === "content" ? "content" : preview.attemptKind === "tool_batch" ? "toolBatch" : "other";
  const parts: string[] = [];
  const expectation = preview.review?.expectationStatus;
  if (isOneOf(EXPECTATIONS, expectation)) parts.push(t(`stepReview.expectationStatus.${expectation}`));
  const next = preview.review?.nextAction;
  if (isOneOf(NEXT_ACTIONS, next)) parts.push(t(`stepReview.nextAction.${next}`));
  return (
    <div className="mt-2 rounded-xl border border-dashed border-line bg-surface px-3 py-2 text-xs" data-testid="step-draft">
      <p className="font-medium">
        {t("stepDraft.label")}
        {preview.stepTitle ? ` · ${preview.stepTitle}` : ""}
      </p>
      <ChatMarkdown content={preview.content} />
      <p className="text-muted">{t(`stepDraft.attempt.${attempt}`)}</p>
      {parts.length ? <p className="text-muted">{parts.join(" · ")}</p> : null}
    </div>
  );
}

export function LiveReply({
  live,
  stepDraft,
  spinnerLine,
  contextLabel,
}: {
  live: LiveChatReply;
  stepDraft: StepDraftPreview | null;
  spinnerLine: string | null;
  contextLabel: string | null;
}) {
  return (
    <div className="flex gap-2" data-testid="live-reply" data-delivery-status={live.deliveryStatus ?? ""}>
      <Avatar />
      <div className="min-w-0 max-w-[85%] space-y-2">
        {live.context ? <ContextChip label={contextLabel} /> : null}
        <div className="rounded-2xl rounded-tl-sm bg-surface-strong px-3 py-2 shadow-sm">
          {live.content ? <ChatMarkdown content={live.content} /> : null}
          <p className="mt-1 flex items-center gap-2 text-xs text-muted" role="status">
            <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
            {spinnerLine}
          </p>
        </div>
        {stepDraft ? <StepDraftCard preview={stepDraft} /> : null}
        <DeviceRunBlock runs={deviceRunsOf(live.artifacts)} />
        <AttachmentList attachments={live.attachments} />
      </div>
    </div>
  );
}

export function ThinkingBubble({ text, stepDraft }: { text: string; stepDraft: StepDraftPreview | null }) {
  return (
    <div className="flex gap-2">
      <Avatar />
      <div className="rounded-2xl rounded-tl-sm bg-surface-strong px-3 py-2 text-xs text-muted shadow-sm" role="status">
        <span className="inline-flex items-center gap-2">
          <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
          {text}
        </span>
        {stepDraft ? <StepDraftCard preview={stepDraft} /> : null}
      </div>
    </div>
  );
}

export type AttachmentAreaProps = {
  pending: UploadAttachment[];
  preview: UploadPreview | null;
  error: string | null;
  uploading: boolean;
  onClear: () => void;
};

export function AttachmentArea({ pending, preview, error, uploading, onClear }: AttachmentAreaProps) {
  const t = useTranslations("ChatPanel");
  return (
    <div className="mx-3 mb-1 space-y-2 rounded-xl border border-line p-2" data-testid="chat-attachments">
      <div className="flex items-center gap-2 text-xs">
        {uploading ? (
          <span className="inline-flex flex-1 items-center gap-2 text-muted">
            <Spinner className="h-3 w-3" />
            {t("attachments.uploading")}
          </span>
        ) : (
          <span className="flex-1 text-danger" role={error ? "alert" : undefined}>
            {error}
          </span>
        )}
        <button
          type="button"
          title={t("attachments.clearTooltip")}
          className="rounded px-2 py-0.5 hover:bg-black/5 disabled:opacity-50"
          disabled={uploading}
          onClick={onClear}
        >
          {t("attachments.clear")}
        </button>
      </div>
      <div className="flex gap-2 overflow-x-auto">
        {preview ? (
          <AttachmentPreviewCard
            attachment={preview.attachment}
            overrideUrl={preview.url}
            resolveUrl={false}
            statusText={t("attachments.uploading")}
            className="w-40 shrink-0"
          />
        ) : null}
        {pending.map((attachment, index) => {
          const key = attachmentStatusKey(attachment);
          return (
            <AttachmentPreviewCard
              key={`${attachment.file_path ?? attachment.filename}-${index}`}
              attachment={attachment}
              statusText={t(`attachments.status.${key}`)}
              statusClassName={key === "failed" ? "text-danger" : "text-muted"}
              className="w-40 shrink-0"
            />
          );
        })}
      </div>
    </div>
  );
}

// A button that starts a write spreads its press (usePress) on it instead of `onClick`: busy, it keeps
// its place and its focus and says so.
export function IconButton({
  label,
  disabled,
  children,
  ...press
}: {
  label: string;
  disabled?: boolean;
  children: ReactNode;
} & (PressProps | { onClick: () => void })) {
  const busy = "aria-busy" in press && press["aria-busy"] === true;
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled && !busy}
      {...press}
      className="relative flex h-10 w-10 shrink-0 items-center justify-center rounded-xl text-muted hover:bg-black/5 disabled:opacity-50 aria-disabled:opacity-50 dark:hover:bg-white/10"
    >
      {children}
    </button>
  );
}
