// Voice input: the microphone recorder streams PCM frames to the service's voice-activity socket; each
// spoken segment it hands back goes to the speech-to-text socket, whose final transcripts reach the page.
// VadSttController holds no React state; useVADSTTController wraps it for components.

import { Pcm16Recorder } from "@/lib/voice/recorder";
import { VoiceSocket, voiceSocketUrl } from "@/lib/voice/socket";
import { StateStore } from "@/lib/voice/store";
import { errorText } from "@/lib/errors/error-text";

export const VAD_PATH = "/api/v1/voice/ws/vad";
export const STT_PATH = "/api/v1/voice/ws/stt";
export const STT_READY_TIMEOUT_MS = 3000;
const STT_READY_POLL_MS = 100;
// A spoken segment larger than this (about a minute of audio as Base64) is not forwarded.
const MAX_SEGMENT_BASE64_CHARS = 2_800_000;

export type Transcription = { text: string; confidence: number | null; processing_time: number | null; is_final: boolean };

export type VoiceControllerState = {
  vadConnected: boolean;
  sttConnected: boolean;
  sttReady: boolean;
  isReady: boolean;
  isSpeaking: boolean;
  isRecording: boolean;
  lastTranscription: Transcription | null;
  transcriptions: Transcription[];
  error: string | null;
};

export type SpeechSegment = { duration: number; audioLength: number; audioData: string | undefined };

export type VoiceControllerOptions = {
  onTranscription?: (result: Transcription) => void;
  onSpeechStart?: () => void;
  onSpeechContinue?: (chunkSize: number) => void;
  onSpeechEnd?: () => void;
  shouldSendToSTT?: (segment: SpeechSegment) => boolean;
  // `cause` is the value thrown when the microphone could not be started (see deviceFailureOf).
  onError?: (text: string, cause?: unknown) => void;
};

export const INITIAL_VOICE_STATE: VoiceControllerState = {
  vadConnected: false,
  sttConnected: false,
  sttReady: false,
  isReady: false,
  isSpeaking: false,
  isRecording: false,
  lastTranscription: null,
  transcriptions: [],
  error: null,
};

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export class VadSttController extends StateStore<VoiceControllerState> {
  private readonly vad: VoiceSocket;
  private readonly stt: VoiceSocket;
  private readonly recorder: Pcm16Recorder;
  // Moves on every stop or disconnect, so a start still waiting for the STT socket gives up.
  private generation = 0;
  vadConfig: unknown = null;

  constructor(
    private callbacks: VoiceControllerOptions,
    private readonly apiBaseUrl: string,
    deps: { recorder?: Pcm16Recorder; createSocket?: (url: string) => WebSocket } = {},
  ) {
    super(INITIAL_VOICE_STATE);
    this.recorder = deps.recorder ?? new Pcm16Recorder();
    this.vad = new VoiceSocket(
      "VAD",
      {
        onMessage: (message) => this.onVadMessage(message),
        onClose: ({ error }) => {
          this.set({ vadConnected: false, isSpeaking: false });
          if (error) this.fail(error);
        },
        onError: (text) => this.fail(text),
      },
      { create: deps.createSocket },
    );
    this.stt = new VoiceSocket(
      "STT",
      {
        onMessage: (message) => this.onSttMessage(message),
        onClose: ({ error }) => {
          this.set({ sttConnected: false, sttReady: false });
          if (error) this.fail(error);
        },
        onError: (text) => this.fail(text || "STT error"),
      },
      { create: deps.createSocket, maxMessageChars: 256 * 1024 },
    );
  }

  setOptions = (options: VoiceControllerOptions) => {
    this.callbacks = options;
  };

  connect = () => {
    if (!this.state.vadConnected) this.vad.connect(voiceSocketUrl(this.apiBaseUrl, VAD_PATH));
    if (!this.state.sttConnected) this.stt.connect(voiceSocketUrl(this.apiBaseUrl, STT_PATH));
  };

  disconnect = () => {
    this.generation += 1;
    this.vad.disconnect();
    this.stt.disconnect();
    this.set({ vadConnected: false, sttConnected: false, sttReady: false, isSpeaking: false });
  };

  startRecording = async (): Promise<void> => {
    const generation = this.generation;
    this.set({ error: null });
    this.connect();
    const deadline = Date.now() + STT_READY_TIMEOUT_MS;
    while (!this.state.sttReady && Date.now() < deadline && generation === this.generation) {
      await new Promise((resolve) => setTimeout(resolve, STT_READY_POLL_MS));
    }
    if (generation !== this.generation) return;
    if (!this.state.sttReady) {
      this.fail("STT not ready");
      return;
    }
    try {
      await this.recorder.start((frame) => {
        if (this.state.vadConnected) this.vad.send(frame);
      });
      if (generation !== this.generation) {
        this.recorder.stop();
        return;
      }
      this.set({ isRecording: this.recorder.isRecording });
    } catch (error) {
      this.fail(errorText(error, "Failed to start recording"), error);
    }
  };

  stopRecording = () => {
    this.generation += 1;
    this.recorder.stop();
    this.set({ isRecording: false, isSpeaking: false });
  };

  clearTranscriptions = () => this.set({ lastTranscription: null, transcriptions: [] });

  // The component using the controller went away: stop recording and close both sockets.
  dispose = () => {
    this.stopRecording();
    this.disconnect();
  };

  private set(patch: Partial<VoiceControllerState>) {
    const next = { ...this.state, ...patch };
    next.isReady = next.vadConnected && next.sttConnected && next.sttReady;
    this.publish(next);
  }

  private fail(text: string, cause?: unknown) {
    this.set({ error: text });
    this.callbacks.onError?.(text, cause);
  }

  private onVadMessage(message: Record<string, unknown>) {
    const options = this.callbacks;
    switch (message.event) {
      case "ready":
        this.vadConfig = message.config ?? null;
        this.set({ vadConnected: true });
        return;
      case "speech_start":
        this.set({ isSpeaking: true, error: null });
        options.onSpeechStart?.();
        return;
      case "speech_continue":
        if (isNumber(message.chunk_size)) options.onSpeechContinue?.(message.chunk_size);
        return;
      case "speech_end":
        this.set({ isSpeaking: false });
        this.onSpeechEnd(message);
        return;
      case "reset":
        this.set({ isSpeaking: false });
        return;
      default:
        this.fail(typeof message.error === "string" && message.error ? message.error : "VAD error");
    }
  }

  private onSpeechEnd(message: Record<string, unknown>) {
    const { duration, audio_length: audioLength, audio_data: audioData } = message;
    if (!isNumber(duration) || !isNumber(audioLength)) return;
    const options = this.callbacks;
    const data = typeof audioData === "string" ? audioData : undefined;
    const send = options.shouldSendToSTT ? options.shouldSendToSTT({ duration, audioLength, audioData: data }) : true;
    options.onSpeechEnd?.();
    if (!data || !send || !this.state.sttConnected || !this.state.sttReady) return;
    try {
      if (data.length > MAX_SEGMENT_BASE64_CHARS) throw new Error("speech segment too large");
      this.stt.send(decodeBase64(data));
    } catch (error) {
      console.error("Failed to process VAD audio data:", error);
      this.fail("Failed to process audio");
    }
  }

  private onSttMessage(message: Record<string, unknown>) {
    switch (message.type) {
      case "ready":
        this.set({ sttConnected: true, sttReady: true });
        return;
      case "result": {
        if (message.is_final !== true || typeof message.text !== "string" || !message.text.trim()) return;
        const result: Transcription = {
          text: message.text,
          confidence: isNumber(message.confidence) ? message.confidence : null,
          processing_time: isNumber(message.processing_time) ? message.processing_time : null,
          is_final: true,
        };
        this.set({ lastTranscription: result, transcriptions: [...this.state.transcriptions, result] });
        this.callbacks.onTranscription?.(result);
        return;
      }
      default:
        this.fail(typeof message.error === "string" && message.error ? message.error : "STT error");
    }
  }
}
