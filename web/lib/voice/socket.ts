// What every voice socket shares (voice activity, speech-to-text, text-to-speech): its address and the
import { errorText } from "@/lib/errors/error-text";
// meaning of a close. VoiceSocket keeps one socket with these rules: JSON messages are parsed and bounded,
// a close that the table marks as retryable reopens the last address after 3 seconds, and a close the
// page asked for reports nothing.

export const VOICE_RECONNECT_DELAY_MS = 3000;
export const CONNECTION_ERROR = "WebSocket connection error";

type QueryValue = string | number | boolean | null | undefined;

// The base without a trailing "/", http(s) turned into ws(s), then the path and every query value set.
export function voiceSocketUrl(base: string, path: string, query: Record<string, QueryValue> = {}): string {
  const root = base
    .replace(/\/+$/, "")
    .replace(/^http:\/\//i, "ws://")
    .replace(/^https:\/\//i, "wss://");
  const url = root + (path.startsWith("/") ? path : `/${path}`);
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value !== undefined && value !== null) params.append(key, String(value));
  }
  const text = params.toString();
  return text ? `${url}?${text}` : url;
}

export type CloseOutcome = { error: string | null; status?: string; reconnect: boolean };

export function describeVoiceClose(code: number, reason: string): CloseOutcome {
  const trimmed = reason.trim();
  if (code === 1000) return { error: null, reconnect: false };
  if (code === 4401) return { error: `401 ${trimmed || "not_authenticated"}`, status: "401", reconnect: false };
  if (code === 4403) return { error: `403 ${trimmed || "forbidden"}`, status: "403", reconnect: false };
  if (code > 0 && reason) return { error: `WebSocket closed (${code}): ${reason}`, reconnect: true };
  if (code > 0) return { error: `WebSocket closed (${code})`, reconnect: true };
  return { error: CONNECTION_ERROR, reconnect: true };
}

export type VoiceSocketHandlers = {
  // A JSON object from the service.
  onMessage: (message: Record<string, unknown>) => void;
  // The socket closed by itself (not through disconnect); error is null for a normal close.
  onClose: (outcome: CloseOutcome) => void;
  // A socket error event, or a socket that could not be created.
  onError: (text: string) => void;
  // The socket opened.
  onOpen?: () => void;
};

type SocketFactory = (url: string) => WebSocket;

// Messages above this size are dropped unread.
const DEFAULT_MAX_MESSAGE_CHARS = 8 * 1024 * 1024;

export class VoiceSocket {
  private socket: WebSocket | null = null;
  private lastUrl: string | null = null;
  private retry: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly label: string,
    private readonly handlers: VoiceSocketHandlers,
    private readonly options: { maxMessageChars?: number; create?: SocketFactory } = {},
  ) {}

  get isOpen(): boolean {
    return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
  }

  // Ignored while a socket is open or connecting.
  connect(url: string): void {
    const state = this.socket?.readyState;
    if (state === WebSocket.OPEN || state === WebSocket.CONNECTING) return;
    this.cancelRetry();
    this.lastUrl = url;
    let socket: WebSocket;
    try {
      socket = this.options.create ? this.options.create(url) : new WebSocket(url);
    } catch (error) {
      this.handlers.onError(errorText(error, "Failed to connect"));
      return;
    }
    socket.binaryType = "arraybuffer";
    this.socket = socket;
    const max = this.options.maxMessageChars ?? DEFAULT_MAX_MESSAGE_CHARS;
    socket.onmessage = (event: MessageEvent) => {
      if (this.socket !== socket || typeof event.data !== "string" || event.data.length > max) return;
      let parsed: unknown;
      try {
        parsed = JSON.parse(event.data);
      } catch (error) {
        console.error(`Error parsing ${this.label} WebSocket message:`, error);
        return;
      }
      if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) {
        console.error(`Error parsing ${this.label} WebSocket message:`, new Error("not an object"));
        return;
      }
      this.handlers.onMessage(parsed as Record<string, unknown>);
    };
    socket.onopen = () => {
      if (this.socket === socket) this.handlers.onOpen?.();
    };
    socket.onerror = () => {
      if (this.socket === socket) this.handlers.onError(CONNECTION_ERROR);
    };
    socket.onclose = (event: CloseEvent) => {
      if (this.socket !== socket) return;
      this.socket = null;
      const outcome = describeVoiceClose(event.code, event.reason ?? "");
      this.handlers.onClose(outcome);
      if (outcome.reconnect && this.lastUrl) {
        const url = this.lastUrl;
        this.retry = setTimeout(() => {
          this.retry = null;
          this.connect(url);
        }, VOICE_RECONNECT_DELAY_MS);
      }
    };
  }

  send(data: ArrayBuffer | ArrayBufferView | string): boolean {
    if (!this.socket || this.socket.readyState !== WebSocket.OPEN) return false;
    this.socket.send(data as ArrayBuffer);
    return true;
  }

  // Closes without reporting and without reconnecting.
  disconnect(): void {
    this.cancelRetry();
    const socket = this.socket;
    this.socket = null;
    if (!socket) return;
    socket.onmessage = null;
    socket.onopen = null;
    socket.onerror = null;
    socket.onclose = null;
    try {
      socket.close(1000);
    } catch {
      // already closing
    }
  }

  private cancelRetry() {
    if (this.retry !== null) clearTimeout(this.retry);
    this.retry = null;
  }
}
