// Voice sockets of the stand-in: voice-activity detection and speech-to-text answer with scripted events
// once audio arrives, so the interface can be driven without real speech.
//   VAD: after "ready", the second audio frame of a recording starts speech, every frame while speaking is
//   acknowledged with speech_continue, and the sixth frame of speech ends it with the segment's audio. A
//   pause of 400 ms between frames (the recorder stopped) or {"command": "reset"} starts over.
//   STT: each binary segment is answered with the caller's next scripted transcript (PUT
//   /dev/voice/transcripts), else a fixed sentence.
//   TTS: each {"type": "text"} is answered with a short tone as two audio pieces (a 16 kHz PCM chunk, then
//   the completing piece) and synthesis_complete; {"type": "control", "data": {"command": "stop"}} with
//   "stopped". The sentences a caller had spoken are listed by GET /dev/voice/tts.
import { HttpError, isPlainObject } from "../lib/http.mjs";
import { jsonMessage, registerSocket, sendJson as send } from "../lib/websocket.mjs";

export const SAMPLE_RATE = 16000;
export const FRAME_BYTES = 3200;
const SPEECH_STARTS_AT_FRAME = 2;
const SPEECH_FRAMES = 6;
const RESTART_GAP_MS = 400;
export const DEFAULT_TRANSCRIPT = "Scripted voice note";
const MAX_SCRIPT = 20;
const MAX_SCRIPT_TEXT = 500;
const MAX_SEGMENT_BYTES = 2 * 1024 * 1024;

function vadConnection(ws) {
  let frames = 0;
  let speech = [];
  let speaking = false;
  let ended = false;
  let lastFrameAt = 0;
  const reset = () => {
    frames = 0;
    speech = [];
    speaking = false;
    ended = false;
  };

  send(ws, { event: "ready", config: { sample_rate: SAMPLE_RATE, frame_bytes: FRAME_BYTES } });
  return (data, isBinary) => {
    if (!isBinary) {
      const message = jsonMessage(data, false);
      if (message === undefined) return send(ws, { event: "error", error: "invalid_message" });
      if (isPlainObject(message) && message.command === "reset") {
        reset();
        return send(ws, { event: "reset" });
      }
      return send(ws, { event: "error", error: "unknown_command" });
    }
    if (data.length === 0 || data.length % 2 !== 0) return send(ws, { event: "error", error: "invalid_frame" });
    const now = Date.now();
    if (lastFrameAt && now - lastFrameAt >= RESTART_GAP_MS) reset();
    lastFrameAt = now;
    if (ended) return;
    frames += 1;
    if (!speaking && frames >= SPEECH_STARTS_AT_FRAME) {
      speaking = true;
      send(ws, { event: "speech_start" });
    }
    if (!speaking) return;
    speech.push(Buffer.from(data));
    send(ws, { event: "speech_continue", chunk_size: data.length });
    if (speech.length < SPEECH_FRAMES) return;
    const audio = Buffer.concat(speech);
    const samples = audio.length / 2;
    send(ws, {
      event: "speech_end",
      duration: samples / SAMPLE_RATE,
      audio_length: samples,
      audio_data: audio.toString("base64"),
    });
    speaking = false;
    speech = [];
    ended = true;
  };
}

const MAX_TTS_TEXT = 2000;
const MAX_SPOKEN = 50;

// A 440 Hz tone of the given length as 16-bit little-endian PCM in Base64.
function tone(ms) {
  const samples = Math.round((SAMPLE_RATE * ms) / 1000);
  const pcm = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) pcm.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * i) / SAMPLE_RATE)), i * 2);
  return pcm.toString("base64");
}

function ttsConnection(ws, spoken) {
  send(ws, { type: "initialized", config: { sample_rate: SAMPLE_RATE, encoding: "pcm_s16le", channels: 1 } });
  return (data, isBinary) => {
    const message = jsonMessage(data, isBinary);
    if (!isPlainObject(message) || !isPlainObject(message.data)) return send(ws, { type: "error", error: "invalid_message" });
    if (message.type === "control" && message.data.command === "stop") return send(ws, { type: "stopped" });
    const text = message.data.text;
    if (message.type !== "text" || typeof text !== "string" || !text.trim() || text.length > MAX_TTS_TEXT) {
      return send(ws, { type: "error", error: "invalid_text" });
    }
    spoken.push(text);
    if (spoken.length > MAX_SPOKEN) spoken.shift();
    send(ws, { type: "audio_chunk", audio_data: tone(150) });
    send(ws, { type: "audio_complete", audio_data: tone(100) });
    send(ws, { type: "synthesis_complete" });
  };
}

export function register(router, app) {
  // Scripted transcripts per user, kept in memory only.
  const scripts = new Map();
  // Sentences given to speech synthesis, per user, newest last.
  const spokenBy = new Map();
  const spokenOf = (userId) => {
    if (!spokenBy.has(userId)) spokenBy.set(userId, []);
    return spokenBy.get(userId);
  };
  app.accountCleanups.push((userId) => {
    scripts.delete(userId);
    spokenBy.delete(userId);
  });

  router.get("/dev/voice/tts", (ctx) => ({ spoken: [...spokenOf(ctx.user.id)] }));
  registerSocket(app, "/voice/ws/tts", (ws, { user }) => ttsConnection(ws, spokenOf(user.id)), { maxPayload: 16 * 1024 });

  router.put("/dev/voice/transcripts", (ctx) => {
    const list = ctx.body?.transcripts;
    if (!Array.isArray(list) || list.length > MAX_SCRIPT) throw new HttpError(422, "validation_failed", { field: "transcripts" });
    if (list.some((t) => typeof t !== "string" || t.length > MAX_SCRIPT_TEXT)) {
      throw new HttpError(422, "validation_failed", { field: "transcripts" });
    }
    scripts.set(ctx.user.id, [...list]);
    return { transcripts: list };
  });

  registerSocket(app, "/voice/ws/vad", (ws) => vadConnection(ws));

  registerSocket(
    app,
    "/voice/ws/stt",
    (ws, { user }) => {
      send(ws, { type: "ready", sample_rate: SAMPLE_RATE, lang: "en" });
      return (data, isBinary) => {
        if (!isBinary) return send(ws, { type: "error", error: "binary_audio_expected", status: 400 });
        if (data.length === 0 || data.length % 2 !== 0) return send(ws, { type: "error", error: "invalid_audio", status: 400 });
        const queue = scripts.get(user.id);
        const text = queue && queue.length ? queue.shift() : DEFAULT_TRANSCRIPT;
        send(ws, { type: "result", text, confidence: 0.93, processing_time: 0.05, is_final: true });
      };
    },
    { maxPayload: MAX_SEGMENT_BYTES },
  );
}
