import { readFileSync } from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { describe, expect, it } from "vitest";

// Loads the real worklet file into a sandbox that plays the audio rendering scope.
type Posted = { buffer: ArrayBuffer; transfer: Transferable[] };
type Processor = {
  process: (inputs: Float32Array[][], outputs: Float32Array[][]) => boolean;
  port: { posted: Posted[] };
};

function loadProcessor(sampleRate: number, processorOptions?: Record<string, unknown>) {
  const source = readFileSync(path.join(__dirname, "..", "public", "worklets", "pcm16-recorder-processor.js"), "utf8");
  const registered: Record<string, new (options: unknown) => Processor> = {};
  class AudioWorkletProcessor {
    port = {
      posted: [] as Posted[],
      postMessage(buffer: ArrayBuffer, transfer: Transferable[]) {
        this.posted.push({ buffer, transfer });
      },
    };
  }
  const context = vm.createContext({
    AudioWorkletProcessor,
    sampleRate,
    registerProcessor: (name: string, ctor: new (options: unknown) => Processor) => {
      registered[name] = ctor;
    },
    Float32Array,
    Int16Array,
    Math,
    Number,
  });
  vm.runInContext(source, context);
  const Ctor = registered["pcm16-recorder-processor"];
  expect(Ctor).toBeTypeOf("function");
  expect(Ctor.name).toBe("Pcm16RecorderProcessor");
  return new Ctor({ processorOptions });
}

const frames = (p: Processor) => p.port.posted.map((m) => Array.from(new Int16Array(m.buffer)));

describe("pcm16 recorder worklet", () => {
  it.each([
    [-1.0, -32768],
    [1.0, 32767],
    [0.5, 16383],
    [1.5, 32767],
    [-1.5, -32768],
    [-0.5, -16384],
    [0, 0],
    [-0.00001, 0],
  ])("turns the float sample %s into %s", (sample, expected) => {
    const p = loadProcessor(16000, { chunkSizeMs: 0 });
    p.process([[Float32Array.of(sample)]], [[new Float32Array(1)]]);
    expect(frames(p)).toEqual([[expected]]);
  });

  it.each([
    [16000, undefined, 1600],
    [48000, 100, 4800],
    [16000, 0, 1],
    [44100, 10, 441],
  ])("at %s Hz with chunkSizeMs %s emits chunks of %s samples", (rate, chunkSizeMs, size) => {
    const p = loadProcessor(rate, chunkSizeMs === undefined ? undefined : { chunkSizeMs });
    const quantum = new Float32Array(128).fill(0.25);
    let fed = 0;
    while (fed < size * 2) {
      p.process([[quantum]], [[new Float32Array(128)]]);
      fed += 128;
    }
    expect(p.port.posted.length).toBe(Math.floor(fed / size));
    for (const f of frames(p)) expect(f.length).toBe(size);
  });

  it("lets one render quantum finish a chunk and start the next, keeping sample order", () => {
    const p = loadProcessor(1000, { chunkSizeMs: 3 });
    const out = [[new Float32Array(4)]];
    p.process([[Float32Array.of(0.1, 0.2)]], out);
    p.process([[Float32Array.of(0.3, 0.4, 0.5, 0.6, 0.7)]], out);
    expect(frames(p)).toEqual([
      [3276, 6553, 9830],
      [13106, 16383, 19660],
    ]);
    p.process([[Float32Array.of(0.8, 0.9)]], out);
    expect(frames(p)).toHaveLength(3);
    expect(frames(p)[2]).toEqual([22936, 26213, 29490]);
  });

  it("transfers each chunk's buffer, silences every output and stays alive without input", () => {
    const p = loadProcessor(16000, { chunkSizeMs: 0 });
    const left = new Float32Array(128).fill(0.7);
    const right = new Float32Array(128).fill(-0.7);
    expect(p.process([], [[left, right]])).toBe(true);
    expect(left.every((v) => v === 0) && right.every((v) => v === 0)).toBe(true);
    expect(p.port.posted).toHaveLength(0);

    // Only the first input channel is recorded.
    expect(p.process([[Float32Array.of(1), Float32Array.of(-1)]], [[new Float32Array(1)]])).toBe(true);
    const [message] = p.port.posted;
    expect(message.transfer).toEqual([message.buffer]);
    expect(frames(p)).toEqual([[32767]]);
  });
});
