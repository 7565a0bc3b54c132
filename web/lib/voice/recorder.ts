// Records the microphone as 16-bit PCM at 16,000 samples per second, one channel, in chunks of 100 ms,
import { errorText } from "@/lib/errors/error-text";
// through the audio worklet in public/worklets. Each chunk's bytes go to the frame callback.

export const RECORDER_SAMPLE_RATE = 16000;
export const RECORDER_CHUNK_MS = 100;
export const PCM16_WORKLET_URL = "/worklets/pcm16-recorder-processor.js";
export const PCM16_PROCESSOR_NAME = "pcm16-recorder-processor";

type AudioContextClass = typeof AudioContext;

function audioContextClass(): AudioContextClass | undefined {
  if (typeof window === "undefined") return undefined;
  return window.AudioContext ?? (window as unknown as { webkitAudioContext?: AudioContextClass }).webkitAudioContext;
}

// The environment checks in their order, each with the message the user's platform gives.
function checkEnvironment(): AudioContextClass {
  if (typeof window === "undefined" || typeof navigator === "undefined") throw new Error("当前环境不支持录音");
  if (!window.isSecureContext) throw new Error("当前页面不是安全上下文，无法访问麦克风");
  if (!navigator.mediaDevices || typeof navigator.mediaDevices.getUserMedia !== "function") {
    throw new Error("当前应用环境未提供麦克风采集能力，请检查 iOS 原生应用是否已配置麦克风权限并重新构建");
  }
  const Ctor = audioContextClass();
  if (!Ctor) throw new Error("当前应用环境不支持音频处理");
  return Ctor;
}

export class Pcm16Recorder {
  isRecording = false;
  error: string | null = null;
  private starting = false;
  private stream: MediaStream | null = null;
  private context: AudioContext | null = null;
  private nodes: AudioNode[] = [];
  private worklet: AudioWorkletNode | null = null;

  // Does nothing while recording (or while a start is under way). Raises the failure after releasing
  // whatever this start had acquired.
  async start(onFrame: (frame: ArrayBuffer) => void): Promise<void> {
    if (this.isRecording || this.starting) return;
    this.starting = true;
    this.error = null;
    try {
      const Ctor = checkEnvironment();
      this.stream = await navigator.mediaDevices.getUserMedia({
        audio: {
          channelCount: 1,
          sampleRate: { ideal: RECORDER_SAMPLE_RATE },
          echoCancellation: true,
          noiseSuppression: true,
          autoGainControl: true,
        },
      });
      const context = new Ctor({ sampleRate: RECORDER_SAMPLE_RATE });
      this.context = context;
      if (!context.audioWorklet) throw new Error("AudioWorklet is not supported in this browser/environment");
      if (context.state === "suspended") await context.resume();
      await context.audioWorklet.addModule(PCM16_WORKLET_URL);
      const worklet = new AudioWorkletNode(context, PCM16_PROCESSOR_NAME, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [1],
        channelCount: 1,
        processorOptions: { chunkSizeMs: RECORDER_CHUNK_MS },
      });
      const source = context.createMediaStreamSource(this.stream);
      const silence = context.createGain();
      silence.gain.value = 0;
      source.connect(worklet);
      worklet.connect(silence);
      silence.connect(context.destination);
      this.nodes = [source, worklet, silence];
      this.worklet = worklet;
      worklet.port.onmessage = (event: MessageEvent) => {
        if (event.data instanceof ArrayBuffer) onFrame(event.data);
      };
      this.isRecording = true;
    } catch (error) {
      this.error = errorText(error);
      console.error("Error starting audio recording:", error);
      this.release();
      throw error;
    } finally {
      this.starting = false;
    }
  }

  stop(): void {
    this.release();
    this.isRecording = false;
  }

  private release() {
    if (this.worklet) this.worklet.port.onmessage = null;
    this.worklet = null;
    for (const node of this.nodes) {
      try {
        node.disconnect();
      } catch {
        // already disconnected
      }
    }
    this.nodes = [];
    const context = this.context;
    this.context = null;
    context?.close().catch(() => undefined);
    this.stream?.getTracks().forEach((track) => track.stop());
    this.stream = null;
  }
}
