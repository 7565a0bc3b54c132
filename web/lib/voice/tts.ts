// Speech output: reply text arrives in chunks, is cut into sentences, each sentence goes to the service's
// synthesis socket, and the 16 kHz PCM pieces that come back play one after another with a short pause.
// TtsPlayback holds no React state; useStreamingTTSPlayback wraps it for components.

import { StateStore } from "@/lib/voice/store";
import { VoiceSocket, voiceSocketUrl } from "@/lib/voice/socket";
import { errorText } from "@/lib/errors/error-text";

export const TTS_PATH = "/api/v1/voice/ws/tts";
export const DEFAULT_PLAYBACK_GAP_MS = 300;
const SAMPLE_RATE = 16000;
// An audio piece larger than this (about a minute of speech as Base64) is dropped unread.
const MAX_AUDIO_BASE64_CHARS = 2_800_000;

export type TtsStatus = "disconnected" | "connecting" | "connected" | "synthesizing" | "error";

export type TtsState = { status: TtsStatus; error: string | null; muted: boolean; isPlaying: boolean };

const INVISIBLE = /[\u200B-\u200F\u2028-\u202F\u205F-\u206F\uFEFF]/g;
const SPEAKABLE_START = /[\p{L}\p{N}\p{Extended_Pictographic}]/u;
// A piece ends after a run of sentence-ending characters.
const SENTENCE = /[^。！？.!?；;]*[。！？.!?；;]+/gy;

// The text as it is sent for synthesis, or null when nothing in it can be spoken.
export function speakableText(text: string): string | null {
  const plain = text.replace(INVISIBLE, "").replace(/\s+/g, " ").trim();
  const first = plain.search(SPEAKABLE_START);
  return first < 0 ? null : plain.slice(first);
}

// Splits off the finished sentences; the rest stays for later.
export function splitSentences(buffer: string): { sentences: string[]; rest: string } {
  const sentences: string[] = [];
  SENTENCE.lastIndex = 0;
  let end = 0;
  for (let match = SENTENCE.exec(buffer); match; match = SENTENCE.exec(buffer)) {
    sentences.push(match[0]);
    end = SENTENCE.lastIndex;
  }
  return { sentences, rest: buffer.slice(end) };
}

// 16-bit mono PCM at 16 kHz in a standard 44-byte RIFF/WAVE header.
export function pcmToWav(pcm: Uint8Array): Uint8Array {
  const out = new Uint8Array(44 + pcm.length);
  const view = new DataView(out.buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) out[offset + i] = text.charCodeAt(i);
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + pcm.length, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, SAMPLE_RATE, true);
  view.setUint32(28, SAMPLE_RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, pcm.length, true);
  out.set(pcm, 44);
  return out;
}

function decodeBase64(text: string): Uint8Array {
  if (text.length > MAX_AUDIO_BASE64_CHARS) throw new Error("TTS audio piece too large");
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export type TtsOptions = { apiBaseUrl: string; initialMuted?: boolean; playbackGapMs?: number; onError?: (text: string) => void };

export type TtsDeps = {
  createSocket?: (url: string) => WebSocket;
  createAudio?: () => HTMLAudioElement;
  createUrl?: (blob: Blob) => string;
  revokeUrl?: (url: string) => void;
};

export class TtsPlayback extends StateStore<TtsState> {
  private readonly socket: VoiceSocket;
  private audio: HTMLAudioElement | null = null;
  private queue: Uint8Array[] = [];
  private playing = false;
  private currentUrl: string | null = null;
  private gapTimer: ReturnType<typeof setTimeout> | null = null;
  private buffer = "";
  config: unknown = null;

  constructor(
    private options: TtsOptions,
    private readonly deps: TtsDeps = {},
  ) {
    super({ status: "disconnected", error: null, muted: options.initialMuted ?? false, isPlaying: false });
    this.socket = new VoiceSocket(
      "TTS",
      {
        onMessage: (message) => this.onMessage(message),
        onClose: ({ error }) => {
          this.set({ status: "disconnected" });
          if (error) this.options.onError?.(error);
        },
        onError: (text) => {
          this.set({ status: "error", error: text });
          this.options.onError?.(text);
        },
        onOpen: () => this.set({ status: "connected" }),
      },
      { create: deps.createSocket, maxMessageChars: MAX_AUDIO_BASE64_CHARS + 1024 },
    );
  }

  setOptions = (options: TtsOptions) => {
    this.options = options;
  };

  connect = () => {
    if (this.state.status === "connecting" || this.socket.isOpen) return;
    this.set({ status: "connecting", error: null });
    this.socket.connect(voiceSocketUrl(this.options.apiBaseUrl, TTS_PATH));
  };

  disconnect = () => {
    this.socket.disconnect();
    this.stopPlayback();
    this.set({ status: "disconnected" });
  };

  setMuted = (muted: boolean) => {
    if (muted) this.interrupt();
    this.set({ muted });
  };

  consumeTextChunk = (text: string, { isFinal = false }: { isFinal?: boolean } = {}) => {
    if (!text) {
      if (isFinal) this.flushTextBuffer();
      return;
    }
    if (this.state.muted) {
      if (isFinal) this.buffer = "";
      return;
    }
    const { sentences, rest } = splitSentences(this.buffer + text);
    this.buffer = rest;
    for (const sentence of sentences) this.speak(sentence);
    if (isFinal) this.flushTextBuffer();
  };

  flushTextBuffer = () => {
    const text = this.buffer;
    this.buffer = "";
    if (!this.state.muted) this.speak(text);
  };

  interrupt = () => {
    this.buffer = "";
    this.stopPlayback();
    this.socket.send(JSON.stringify({ type: "control", data: { command: "stop" } }));
  };

  // The component went away: close without reporting; a later connect() starts afresh.
  dispose = () => this.disconnect();

  private speak(text: string) {
    const speakable = speakableText(text);
    if (!speakable) return;
    if (this.socket.send(JSON.stringify({ type: "text", data: { text: speakable, stream: true } }))) {
      this.set({ status: "synthesizing" });
    }
  }

  private set(patch: Partial<TtsState>) {
    this.publish({ ...this.state, ...patch });
  }

  private onMessage(message: Record<string, unknown>) {
    switch (message.type) {
      case "initialized":
      case "config":
        this.config = message.config ?? null;
        return;
      case "audio_chunk":
        this.set({ status: "synthesizing" });
        this.enqueue(message.audio_data);
        return;
      case "audio_complete":
        this.set({ status: "connected" });
        this.enqueue(message.audio_data);
        return;
      case "synthesis_complete":
      case "stopped":
        this.set({ status: "connected" });
        return;
      case "error": {
        const text = typeof message.error === "string" && message.error ? message.error : "Unknown TTS error";
        this.set({ status: "error", error: text });
        this.options.onError?.(text);
        return;
      }
      default:
    }
  }

  private enqueue(data: unknown) {
    if (this.state.muted || typeof data !== "string" || !data) return;
    try {
      this.queue.push(pcmToWav(decodeBase64(data)));
    } catch (error) {
      this.options.onError?.(errorText(error, "TTS decode failed"));
      return;
    }
    if (!this.playing && this.gapTimer === null) this.playNext();
  }

  private element(): HTMLAudioElement {
    if (!this.audio) {
      this.audio = this.deps.createAudio ? this.deps.createAudio() : new Audio();
      this.audio.preload = "auto";
    }
    return this.audio;
  }

  private releaseUrl() {
    if (this.currentUrl) (this.deps.revokeUrl ?? URL.revokeObjectURL)(this.currentUrl);
    this.currentUrl = null;
  }

  private playNext() {
    if (this.playing) return;
    const clip = this.queue.shift();
    if (!clip) return;
    const audio = this.element();
    const url = (this.deps.createUrl ?? URL.createObjectURL)(new Blob([clip as BlobPart], { type: "audio/wav" }));
    this.currentUrl = url;
    this.playing = true;
    this.set({ isPlaying: true });
    audio.onended = () => {
      if (this.currentUrl !== url) return;
      this.releaseUrl();
      this.playing = false;
      this.set({ isPlaying: false });
      this.gapTimer = setTimeout(() => {
        this.gapTimer = null;
        this.playNext();
      }, this.options.playbackGapMs ?? DEFAULT_PLAYBACK_GAP_MS);
    };
    audio.src = url;
    Promise.resolve()
      .then(() => audio.play())
      .catch((error: unknown) => {
        if (this.currentUrl !== url) return;
        this.releaseUrl();
        this.playing = false;
        this.set({ isPlaying: false });
        this.options.onError?.(errorText(error, "Audio playback failed"));
        this.playNext();
      });
  }

  private stopPlayback() {
    if (this.gapTimer !== null) clearTimeout(this.gapTimer);
    this.gapTimer = null;
    this.queue = [];
    this.playing = false;
    const audio = this.audio;
    if (audio) {
      audio.onended = null;
      audio.pause();
      try {
        audio.currentTime = 0;
      } catch {
        // nothing loaded yet
      }
      audio.removeAttribute("src");
    }
    this.releaseUrl();
    if (this.state.isPlaying) this.set({ isPlaying: false });
  }
}
