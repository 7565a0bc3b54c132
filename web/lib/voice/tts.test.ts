import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pcmToWav, speakableText, splitSentences, TtsPlayback } from "@/lib/voice/tts";
import { FakeWebSocket } from "@/test/fake-websocket";

class FakeAudio {
  src = "";
  preload = "";
  currentTime = 0;
  paused = true;
  onended: (() => void) | null = null;
  plays: string[] = [];
  refuse = false;
  play() {
    if (this.refuse) return Promise.reject(new Error("NotAllowedError"));
    this.paused = false;
    this.plays.push(this.src);
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  removeAttribute(name: string) {
    if (name === "src") this.src = "";
  }
  end() {
    this.paused = true;
    this.onended?.();
  }
}

const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

function setup(options: { initialMuted?: boolean } = {}) {
  vi.stubGlobal("WebSocket", { OPEN: 1, CONNECTING: 0, CLOSING: 2, CLOSED: 3 });
  const audio = new FakeAudio();
  const errors: string[] = [];
  let n = 0;
  const revoked: string[] = [];
  const player = new TtsPlayback(
    { apiBaseUrl: "https://svc.example", onError: (t) => errors.push(t), ...options },
    {
      createSocket: (url) => new FakeWebSocket(url) as unknown as WebSocket,
      createAudio: () => audio as unknown as HTMLAudioElement,
      createUrl: () => `blob:${++n}`,
      revokeUrl: (u) => revoked.push(u),
    },
  );
  player.connect();
  const socket = FakeWebSocket.last;
  socket.open();
  const texts = () => socket.sent.filter((m) => (m as { type: string }).type === "text").map((m) => (m as { data: { text: string } }).data.text);
  return { player, socket, audio, errors, revoked, texts };
}

beforeEach(() => {
  FakeWebSocket.reset();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("speakable text and sentences", () => {
  it.each([
    ["  \u200B你好，  世界 ", "你好， 世界"],
    ["……？", null],
    ["\u201C— Hello there", "Hello there"],
    ["--- 42 apples", "42 apples"],
    ["🙂 ok", "🙂 ok"],
    ["", null],
  ])("%j is sent as %j", (input, expected) => {
    expect(speakableText(input)).toBe(expected);
  });

  it.each([
    ["你好。今天", ["你好。"], "今天"],
    ["One. Two?! Three", ["One.", " Two?!"], " Three"],
    ["a；b;c", ["a；", "b;"], "c"],
    ["no end", [], "no end"],
  ])("%j splits into %j and keeps %j", (buffer, sentences, rest) => {
    expect(splitSentences(buffer)).toEqual({ sentences, rest });
  });

  it("wraps PCM in a 44-byte 16 kHz mono WAV header", () => {
    const wav = pcmToWav(new Uint8Array([1, 2, 3, 4]));
    const view = new DataView(wav.buffer);
    const ascii = (o: number) => String.fromCharCode(...wav.slice(o, o + 4));
    expect([ascii(0), ascii(8), ascii(12), ascii(36)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect([view.getUint32(4, true), view.getUint32(16, true), view.getUint16(20, true), view.getUint16(22, true)]).toEqual([40, 16, 1, 1]);
    expect([view.getUint32(24, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint16(34, true), view.getUint32(40, true)]).toEqual([
      16000, 32000, 2, 16, 4,
    ]);
    expect(Array.from(wav.slice(44))).toEqual([1, 2, 3, 4]);
  });
});

describe("TtsPlayback", () => {
  it("opens the synthesis socket and sends finished sentences, the rest on the final flush", () => {
    const { player, socket, texts } = setup();
    expect(socket.url).toBe("wss://svc.example/api/v1/voice/ws/tts");
    expect(player.getState().status).toBe("connected");
    player.consumeTextChunk("你好。今天");
    expect(texts()).toEqual(["你好。"]);
    expect(player.getState().status).toBe("synthesizing");
    player.consumeTextChunk("不错", { isFinal: true });
    expect(texts()).toEqual(["你好。", "今天不错"]);
    player.consumeTextChunk("...？");
    player.consumeTextChunk("", { isFinal: true });
    expect(texts()).toHaveLength(2);
  });

  it("plays clips in order with a pause between them and releases each address", async () => {
    const { socket, audio, revoked, player } = setup();
    socket.say({ type: "audio_chunk", audio_data: b64([0, 0]) });
    socket.say({ type: "audio_complete", audio_data: b64([1, 0]) });
    await vi.advanceTimersByTimeAsync(0);
    expect(audio.plays).toEqual(["blob:1"]);
    expect(player.getState().isPlaying).toBe(true);
    audio.end();
    expect(revoked).toEqual(["blob:1"]);
    await vi.advanceTimersByTimeAsync(299);
    expect(audio.plays).toEqual(["blob:1"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(audio.plays).toEqual(["blob:1", "blob:2"]);
    expect(player.getState().status).toBe("connected");
  });

  it("muting stops the clip at once, drops the queue, and a final chunk while muted empties the buffer", async () => {
    const { socket, audio, player, texts } = setup();
    player.consumeTextChunk("half a sen");
    socket.say({ type: "audio_chunk", audio_data: b64([0, 0]) });
    socket.say({ type: "audio_chunk", audio_data: b64([1, 0]) });
    await vi.advanceTimersByTimeAsync(0);
    player.setMuted(true);
    expect(audio.paused).toBe(true);
    expect(audio.src).toBe("");
    expect(player.getState().isPlaying).toBe(false);
    expect(socket.sent).toContainEqual({ type: "control", data: { command: "stop" } });
    socket.say({ type: "audio_chunk", audio_data: b64([2, 0]) });
    player.consumeTextChunk("tence.", { isFinal: true });
    player.setMuted(false);
    player.flushTextBuffer();
    await vi.advanceTimersByTimeAsync(1000);
    expect(audio.plays).toEqual(["blob:1"]);
    expect(texts()).toEqual([]);
  });

  it("reports refused playback and undecodable audio, and goes on with the next clip", async () => {
    const { socket, audio, errors } = setup();
    audio.refuse = true;
    socket.say({ type: "audio_chunk", audio_data: "%%%" });
    socket.say({ type: "audio_chunk", audio_data: b64([0, 0]) });
    await vi.advanceTimersByTimeAsync(0);
    expect(errors[1]).toBe("NotAllowedError");
    expect(errors).toHaveLength(2);
    socket.say({ type: "error" });
    expect(errors[2]).toBe("Unknown TTS error");
  });

  it.each([
    [4401, "", "401 not_authenticated", false],
    [4403, "origin", "403 origin", false],
    [1006, "", "WebSocket closed (1006)", true],
  ])("a close with %i reports %j and reopens: %s", async (code, reason, error, reopens) => {
    const { socket, errors, player } = setup();
    socket.drop(code, reason);
    expect(errors).toEqual([error]);
    expect(player.getState().status).toBe("disconnected");
    await vi.advanceTimersByTimeAsync(3000);
    expect(FakeWebSocket.last !== socket).toBe(reopens);
  });
});
