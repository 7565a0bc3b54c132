// Follows one chat turn's event stream and turns its events into the panel's live state, finishing the
// turn exactly once whatever the stream sends afterwards.
import type { UploadAttachment } from "@/components/attachments/upload-attachment";
import {
  type ActiveChatTurn,
  addAttachment,
  artifactAttachment,
  type ChatArtifact,
  type ChatMessage,
  DRAFT_CLEARING_PHASES,
  errorText,
  liveReplyOf,
  type LiveChatReply,
  makeLocalId,
  normalizeStatus,
  type StepDraftPreview,
  TERMINAL_STATUSES,
  upsertDeviceRun,
} from "@/components/chat/chat-model";
import type { ChatStatusDetails, ChatStreamHandlers, StreamOptions } from "@/lib/api/streams";

export type FollowerView = {
  live: LiveChatReply | null;
  draft: StepDraftPreview | null;
  // undefined leaves the status line as it is
  statusText?: string | null;
};

export type TurnResultMeta = { hasTaskMutation: boolean; mutationTools: string[]; assistantMessageId?: string };

export type FollowerOptions = {
  turn: ActiveChatTurn;
  errorPrefix: string;
  unknownError: string;
  // the text of a failure named by a code, when the interface knows it
  knownError?: (code: string) => string | undefined;
  statusText: (phase: string, details: ChatStatusDetails | undefined, replyHasContent: boolean) => string | undefined;
  onView: (view: FollowerView) => void;
  onFinish: (message: ChatMessage, meta: TurnResultMeta) => void;
};

export type StreamTurn = (turnId: string, handlers: ChatStreamHandlers, opts: StreamOptions) => Promise<void>;

export class TurnFollower {
  private live: LiveChatReply;
  private draft: StepDraftPreview | null = null;
  private terminal: string | null = null;
  private finishedFlag = false;
  private disposed = false;
  private mutationTools: string[] = [];
  private hasTaskMutation = false;

  constructor(private readonly options: FollowerOptions) {
    this.live = liveReplyOf(options.turn);
  }

  get finished(): boolean {
    return this.finishedFlag;
  }

  get content(): string {
    return this.live.content;
  }

  // Callbacks after the panel went away are ignored.
  dispose(): void {
    this.disposed = true;
  }

  private get quiet(): boolean {
    return this.finishedFlag || this.disposed;
  }

  private show(statusText?: string | null): void {
    const view: FollowerView = { live: { ...this.live }, draft: this.draft };
    if (statusText !== undefined) view.statusText = statusText;
    this.options.onView(view);
  }

  private takeArtifacts(artifacts: ChatArtifact[]): void {
    let attachments: UploadAttachment[] = this.live.attachments;
    for (const artifact of artifacts) {
      const attachment = artifactAttachment(artifact);
      if (attachment) attachments = addAttachment(attachments, attachment);
    }
    this.live.attachments = attachments;
  }

  finish(content: string, status: string, errorCode?: string): void {
    if (this.quiet) return;
    this.finishedFlag = true;
    const deliveryStatus = status === "failed" ? "failed" : status === "canceled" ? "canceled" : "completed";
    const message: ChatMessage = {
      id: this.live.assistantMessageId || makeLocalId(),
      role: "assistant",
      content,
      delivery_status: deliveryStatus,
    };
    if (this.live.turnId) message.turn_id = this.live.turnId;
    if (errorCode) message.error_code = errorCode;
    if (this.live.context) message.context = this.live.context;
    if (this.live.attachments.length) message.attachments = this.live.attachments;
    if (this.live.artifacts.length) message.artifacts = this.live.artifacts;
    this.draft = null;
    this.options.onView({ live: null, draft: null, statusText: null });
    this.options.onFinish(message, {
      hasTaskMutation: this.hasTaskMutation,
      mutationTools: [...this.mutationTools],
      assistantMessageId: this.live.assistantMessageId ?? undefined,
    });
  }

  // After the stream call ends: a terminal state a snapshot reported finishes a turn that got no final event.
  settle(): void {
    if (!this.quiet && this.terminal) this.finish(this.live.content, this.terminal);
  }

  handlers(): ChatStreamHandlers {
    return {
      onMeta: (data) => {
        if (this.quiet) return;
        if (typeof data.assistant_message_id === "string") this.live.assistantMessageId = data.assistant_message_id;
      },
      onSnapshot: (snapshot) => {
        if (this.quiet) return;
        this.live.content = snapshot.content;
        if (snapshot.stepComplete !== null) this.live.stepComplete = snapshot.stepComplete;
        if (snapshot.assistantMessageId) this.live.assistantMessageId = snapshot.assistantMessageId;
        if (snapshot.content) this.draft = null;
        if (snapshot.artifacts) {
          const artifacts = snapshot.artifacts.filter((a): a is ChatArtifact => typeof a === "object" && a !== null && !Array.isArray(a));
          this.live.artifacts = artifacts;
          this.takeArtifacts(artifacts);
        }
        const status = normalizeStatus(snapshot.deliveryStatus);
        this.terminal = TERMINAL_STATUSES.has(status) ? status : null;
        this.live.deliveryStatus = snapshot.deliveryStatus ?? null;
        this.show();
      },
      onStatus: (phase, details) => {
        if (this.quiet) return;
        if (DRAFT_CLEARING_PHASES.has(phase)) this.draft = null;
        this.show(this.options.statusText(phase, details, this.live.content !== ""));
      },
      onSuspend: (message) => this.finish(message, "suspended"),
      onDraft: (draft) => {
        if (this.quiet) return;
        this.draft = { ...draft, review: null };
        this.show();
      },
      onThink: (review) => {
        if (this.quiet || !this.draft) return;
        if (review.stepId && this.draft.stepId && review.stepId !== this.draft.stepId) return;
        this.draft = { ...this.draft, review };
        this.show();
      },
      onChunk: (content) => {
        if (this.quiet) return;
        this.live.content += content;
        this.terminal = null;
        this.draft = null;
        this.live.deliveryStatus = "streaming";
        this.show(null);
      },
      onArtifact: (artifact) => {
        if (this.quiet) return;
        const type = artifact.artifact_type;
        if (type === "task_mutation") {
          this.hasTaskMutation = true;
          const tool = typeof artifact.tool === "string" ? artifact.tool : "";
          if (tool && !this.mutationTools.includes(tool)) this.mutationTools.push(tool);
          return;
        }
        if (type === "attachment") {
          const attachment = artifactAttachment(artifact);
          if (!attachment) return;
          this.live.attachments = addAttachment(this.live.attachments, attachment);
        } else if (type === "device_run") {
          this.live.artifacts = upsertDeviceRun(this.live.artifacts, artifact);
        } else {
          return;
        }
        this.live.deliveryStatus = this.terminal ?? "streaming";
        this.show();
      },
      onFinal: (answer) => {
        const text = typeof answer === "string" ? answer : answer === undefined || answer === null ? "" : String(answer);
        this.finish(text || this.live.content, "completed");
      },
      onError: (message, info) => {
        if (this.quiet) return;
        if (info?.detail) console.error("Chat turn failed:", info.detail);
        const known = info?.code ? this.options.knownError?.(info.code) : undefined;
        if (known) this.finish(known, "failed", info?.code);
        else this.finish(errorText(message, this.options.errorPrefix, this.options.unknownError), "failed");
      },
    };
  }

  // Follows the stream to its end; rejects when the stream call itself fails.
  async follow(streamTurn: StreamTurn, signal?: AbortSignal): Promise<void> {
    await streamTurn(this.options.turn.turnId, this.handlers(), { signal });
    this.settle();
  }
}
