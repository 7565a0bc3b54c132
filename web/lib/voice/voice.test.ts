import fs from "node:fs";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { VadSttController } from "@/lib/voice/controller";
import { type DeviceFailure, deviceFailureOf } from "@/lib/voice/device-errors";
import type { Pcm16Recorder } from "@/lib/voice/recorder";
import { describeVoiceClose, VOICE_RECONNECT_DELAY_MS, voiceSocketUrl } from "@/lib/voice/socket";
import { applyTranscript } from "@/lib/voice/transcript";
import { FakeWebSocket } from "@/test/fake-websocket";

// The worklet file as the browser loads it, run against a stand-in of the audio thread's globals.
function loadWorklet(sampleRate: number) {
  const source = fs.readFileSync(path.join(__dirname, "..", "..", "public", "worklets", "pcm16-recorder-processor.js"), "utf8");
  const registered: Record<string, new (options: unknown) => { process: (i: Float32Array[][], o: Float32Array[][]) => boolean; port: unknown }> = {};
  class AudioWorkletProcessor {
    port = {
      posted: [] as Array<[ArrayBuffer, ArrayBuffer[]]>,
      postMessage(data: ArrayBuffer, transfer: ArrayBuffer[]) {
        this.posted.push([data, transfer]);
      },
    };
  }
  new Function("AudioWorkletProcessor", "registerProcessor", "sampleRate", source)(
    AudioWorkletProcessor,
    (name: string, ctor: (typeof registered)[string]) => (registered[name] = ctor),
    sampleRate,
  );
  return registered["pcm16-recorder-processor"];
}

describe("PCM16 worklet", () => {
  it.each([
    [-1.0, -32768],
    [1.0, 32767],
    [0.5, 16383],
    [-0.5, -16384],
    [1.5, 32767],
    [-2, -32768],
    [0, 0],
    [0.00002, 0],
    [-0.00004, -1],
  ])("sample %s becomes %s", (sample, expected) => {
    const Processor = loadWorklet(16000);
    const processor = new Processor({ processorOptions: { chunkSizeMs: 0 } });
    processor.process([[new Float32Array([sample])]], [[new Float32Array(1)]]);
    const [[buffer, transfer]] = (processor.port as { posted: Array<[ArrayBuffer, ArrayBuffer[]]> }).posted;
    expect(Array.from(new Int16Array(buffer))).toEqual([expected]);
    expect(transfer).toEqual([buffer]);
  });

  it.each([
    // [sample rate, chunkSizeMs, samples per chunk]
    [16000, 100, 1600],
    [48000, 100, 4800],
    [16000, 0, 1],
    [16000, undefined, 1600],
    [44100, 10, 441],
  ])("at %s Hz with %s ms a chunk holds %s samples", (rate, ms, size) => {
    const Processor = loadWorklet(rate);
    const processor = new Processor({ processorOptions: ms === undefined ? {} : { chunkSizeMs: ms } });
    const port = processor.port as { posted: Array<[ArrayBuffer, ArrayBuffer[]]> };
    // Quanta of 128 samples: a chunk is emitted exactly when it fills, even in the middle of a quantum.
    let fed = 0;
    while (port.posted.length < 2) {
      const output = [new Float32Array(128).fill(9)];
      expect(processor.process([[new Float32Array(128).fill(0.25)]], [output])).toBe(true);
      expect(output[0].every((v) => v === 0)).toBe(true);
      fed += 128;
    }
    expect(port.posted.slice(0, 2).map(([b]) => b.byteLength)).toEqual([size * 2, size * 2]);
    expect(port.posted).toHaveLength(Math.floor(fed / size));
  });

  it("keeps running without input and emits nothing", () => {
    const processor = new (loadWorklet(16000))({});
    expect(processor.process([[]], [[new Float32Array(128)]])).toBe(true);
    expect((processor.port as { posted: unknown[] }).posted).toEqual([]);
  });
});

describe("applyTranscript", () => {
  it.each([
    ["Buy milk", "and eggs", {}, "Buy milk and eggs"],
    ["Buy milk", "and eggs", { separator: "\n" }, "Buy milkand eggs"],
    ["Buy milk", "and eggs", { mode: "replace" as const }, "and eggs"],
    ["Buy milk", "   ", {}, "Buy milk"],
    ["Buy milk ", "and eggs", {}, "Buy milk and eggs"],
    ["Buy milk\n", "and eggs", {}, "Buy milk\nand eggs"],
    ["", "  and eggs ", {}, "and eggs"],
    ["", "and eggs", { separator: "\n" }, "and eggs"],
    ["a, b", "c", { separator: ", " }, "a, b, c"],
  ])("merging into %j the transcript %j with %j gives %j", (text, transcript, options, expected) => {
    expect(applyTranscript(text, transcript, options)).toBe(expected);
  });
});

describe("voice socket rules", () => {
  it.each([
    ["http://127.0.0.1:5066/", "/api/v1/voice/ws/vad", {}, "ws://127.0.0.1:5066/api/v1/voice/ws/vad"],
    [
      "https://api.example.com",
      "api/v1/voice/ws/stt",
      { lang: "zh", rate: 16000, off: undefined, none: null },
      "wss://api.example.com/api/v1/voice/ws/stt?lang=zh&rate=16000",
    ],
    ["HTTPS://x.test//", "/p", { flag: false }, "wss://x.test/p?flag=false"],
  ])("%s + %s + %j is %s", (base, p, query, url) => {
    expect(voiceSocketUrl(base, p, query)).toBe(url);
  });

  it.each([
    [1000, "bye", { error: null, reconnect: false }],
    [4401, "  expired ", { error: "401 expired", status: "401", reconnect: false }],
    [4401, "", { error: "401 not_authenticated", status: "401", reconnect: false }],
    [4403, "", { error: "403 forbidden", status: "403", reconnect: false }],
    [1011, "boom", { error: "WebSocket closed (1011): boom", reconnect: true }],
    [1006, "", { error: "WebSocket closed (1006)", reconnect: true }],
    [0, "", { error: "WebSocket connection error", reconnect: true }],
  ])("close %s %j means %j", (code, reason, outcome) => {
    expect(describeVoiceClose(code, reason)).toEqual(outcome);
  });
});

const sockets = (suffix: string) => FakeWebSocket.to(suffix);
const latest = (suffix: string) => sockets(suffix).at(-1)!;

function fakeRecorder() {
  const recorder = {
    isRecording: false,
    error: null,
    onFrame: null as null | ((f: ArrayBuffer) => void),
    starts: 0,
    start: vi.fn(async (onFrame: (f: ArrayBuffer) => void) => {
      if (recorder.isRecording) return;
      recorder.starts += 1;
      recorder.onFrame = onFrame;
      recorder.isRecording = true;
    }),
    stop: vi.fn(() => {
      recorder.isRecording = false;
    }),
  };
  return recorder;
}

describe("VadSttController", () => {
  beforeEach(() => {
    FakeWebSocket.reset();
    vi.useFakeTimers();
    vi.stubGlobal("WebSocket", FakeWebSocket);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  function setup(extra: Record<string, unknown> = {}) {
    const events: unknown[][] = [];
    const recorder = fakeRecorder();
    const controller = new VadSttController(
      {
        onTranscription: (r) => events.push(["transcription", r.text]),
        onSpeechStart: () => events.push(["start"]),
        onSpeechContinue: (n) => events.push(["continue", n]),
        onSpeechEnd: () => events.push(["end"]),
        onError: (text) => events.push(["error", text]),
        ...extra,
      },
      "http://127.0.0.1:5066",
      { recorder: recorder as unknown as Pcm16Recorder },
    );
    return { controller, recorder, events };
  }

  async function ready(controller: VadSttController) {
    const started = controller.startRecording();
    for (const s of [latest("/vad"), latest("/stt")]) s.open();
    latest("/vad").say({ event: "ready", config: { sample_rate: 16000 } });
    latest("/stt").say({ type: "ready", sample_rate: 16000, lang: "en" });
    await vi.advanceTimersByTimeAsync(100);
    await started;
  }

  it("records once both sockets are ready, forwards frames and a spoken segment, and delivers final transcripts only", async () => {
    const { controller, recorder, events } = setup();
    await ready(controller);
    expect(controller.getState()).toMatchObject({ isReady: true, isRecording: true, vadConnected: true, sttReady: true });
    expect(latest("/vad").url).toBe("ws://127.0.0.1:5066/api/v1/voice/ws/vad");

    const frame = new ArrayBuffer(3200);
    recorder.onFrame!(frame);
    expect(latest("/vad").sent).toEqual([frame]);

    const vad = latest("/vad");
    const stt = latest("/stt");
    vad.say({ event: "speech_start" });
    expect(controller.getState().isSpeaking).toBe(true);
    vad.say({ event: "speech_continue", chunk_size: 3200 });
    vad.say({ event: "speech_continue" });
    // No audio_length: not forwarded, no end handler.
    vad.say({ event: "speech_end", duration: 0.5, audio_data: btoa("\x01\x02") });
    expect(stt.sent).toEqual([]);
    vad.say({ event: "speech_end", duration: 0.5, audio_length: 2, audio_data: btoa("\x01\x02\x03\x04") });
    expect(stt.sent.map((d) => Array.from(d as Uint8Array))).toEqual([[1, 2, 3, 4]]);
    vad.say({ event: "speech_end", duration: 0.5, audio_length: 2, audio_data: "%%%not base64" });

    stt.say({ type: "result", text: "partial", is_final: false });
    stt.say({ type: "result", text: "   ", is_final: true });
    stt.say("{not json");
    stt.say({ type: "result", text: "Buy oat milk", confidence: 0.9, processing_time: 0.1, is_final: true });
    expect(controller.getState().lastTranscription).toEqual({ text: "Buy oat milk", confidence: 0.9, processing_time: 0.1, is_final: true });
    expect(controller.getState().transcriptions).toHaveLength(1);

    expect(events).toEqual([["start"], ["continue", 3200], ["end"], ["end"], ["error", "Failed to process audio"], ["transcription", "Buy oat milk"]]);

    // A second start while recording does nothing; stopping keeps the sockets.
    await controller.startRecording();
    expect(recorder.starts).toBe(1);
    controller.stopRecording();
    expect(controller.getState()).toMatchObject({ isRecording: false, isSpeaking: false, isReady: true });
    expect(sockets("/vad")).toHaveLength(1);
  });

  it("asks shouldSendToSTT and drops the segment when it says no", async () => {
    const shouldSendToSTT = vi.fn(() => false);
    const { controller } = setup({ shouldSendToSTT });
    await ready(controller);
    latest("/vad").say({ event: "speech_end", duration: 1, audio_length: 2, audio_data: btoa("ab") });
    expect(shouldSendToSTT).toHaveBeenCalledWith({ duration: 1, audioLength: 2, audioData: btoa("ab") });
    expect(latest("/stt").sent).toEqual([]);
  });

  it("gives up with 'STT not ready' after 3 seconds and records nothing", async () => {
    const { controller, recorder, events } = setup();
    const started = controller.startRecording();
    await vi.advanceTimersByTimeAsync(2900);
    expect(events).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    await started;
    expect(events).toEqual([["error", "STT not ready"]]);
    expect(recorder.starts).toBe(0);
    expect(controller.getState().error).toBe("STT not ready");
  });

  it("reports a recorder failure through onError without raising, with what was thrown", async () => {
    const causes: unknown[] = [];
    const { controller, recorder, events } = setup({
      onError: (text: string, cause?: unknown) => {
        events.push(["error", text]);
        causes.push(cause);
      },
    });
    const thrown = new DOMException("Requested device not found", "NotFoundError");
    recorder.start.mockRejectedValueOnce(thrown);
    await ready(controller);
    expect(events).toEqual([["error", "Requested device not found"]]);
    expect(causes).toEqual([thrown]);
    expect(deviceFailureOf(causes[0])).toBe("missing");
    expect(controller.getState().isRecording).toBe(false);
  });

  it.each<[string, unknown, DeviceFailure | null]>([
    ["Chromium without a microphone", new DOMException("Requested device not found", "NotFoundError"), "missing"],
    ["WebKit without a microphone", new DOMException("The object can not be found here.", "NotFoundError"), "missing"],
    ["constraints no device meets", new DOMException("", "OverconstrainedError"), "missing"],
    ["a refusal", new DOMException("Permission denied", "NotAllowedError"), "refused"],
    ["an insecure page", new DOMException("", "SecurityError"), "refused"],
    ["a device another program holds", new DOMException("Could not start audio source", "NotReadableError"), null],
    ["the recorder's own text", new Error("当前应用环境不支持音频处理"), null],
    ["a plain object named like one", { name: "NotAllowedError" }, "refused"],
    ["nothing", undefined, null],
    ["a name from the prototype chain", { name: "toString" }, null],
  ])("a device failure: %s", (_, error, expected) => {
    expect(deviceFailureOf(error)).toBe(expected);
  });

  it("reconnects after 3 s on an abnormal close, never after 1000, 4401 or 4403, nor after disconnect", async () => {
    const { controller, events } = setup();
    await ready(controller);

    latest("/vad").drop(1006);
    expect(controller.getState()).toMatchObject({ vadConnected: false, isReady: false, error: "WebSocket closed (1006)" });
    await vi.advanceTimersByTimeAsync(VOICE_RECONNECT_DELAY_MS - 1);
    expect(sockets("/vad")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets("/vad")).toHaveLength(2);
    expect(latest("/vad").url).toBe(sockets("/vad")[0].url);
    latest("/vad").open();

    latest("/stt").drop(4401, "");
    expect(controller.getState().error).toBe("401 not_authenticated");
    latest("/vad").drop(4403, "origin_not_allowed");
    expect(controller.getState().error).toBe("403 origin_not_allowed");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(sockets("/stt")).toHaveLength(1);
    expect(sockets("/vad")).toHaveLength(2);

    await ready(controller);
    events.length = 0;
    controller.disconnect();
    expect(sockets("/vad").at(-1)!.closedWith?.[0]).toBe(1000);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(events).toEqual([]);
    expect(controller.getState()).toMatchObject({ vadConnected: false, sttConnected: false, isReady: false });
  });

  it("reports an unknown VAD event's error and an STT error message", async () => {
    const { controller, events } = setup();
    await ready(controller);
    latest("/vad").say({ event: "overloaded", error: "busy" });
    latest("/stt").say({ type: "error", error: "quota", status: 429 });
    latest("/stt").say({ type: "error" });
    expect(events).toEqual([
      ["error", "busy"],
      ["error", "quota"],
      ["error", "STT error"],
    ]);
  });
});
