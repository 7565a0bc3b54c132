// Runs on the audio rendering thread: collects microphone samples (first input channel) into chunks of
// chunkSizeMs and posts each chunk to the page as 16-bit signed PCM, transferring the buffer.
class Pcm16RecorderProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const requested = options && options.processorOptions ? options.processorOptions.chunkSizeMs : undefined;
    const chunkSizeMs = typeof requested === "number" && Number.isFinite(requested) ? requested : 100;
    this.frameSize = Math.max(1, Math.round((sampleRate * chunkSizeMs) / 1000));
    this.chunk = new Float32Array(this.frameSize);
    this.filled = 0;
  }

  emit() {
    const pcm = new Int16Array(this.frameSize);
    for (let i = 0; i < this.frameSize; i += 1) {
      const s = Math.max(-1, Math.min(1, this.chunk[i]));
      // Int16Array stores truncate towards zero, as the format asks.
      pcm[i] = s < 0 ? s * 0x8000 : s * 0x7fff;
    }
    this.port.postMessage(pcm.buffer, [pcm.buffer]);
    this.filled = 0;
  }

  process(inputs, outputs) {
    for (const output of outputs) {
      for (const channel of output) channel.fill(0);
    }
    const input = inputs[0];
    const samples = input && input.length > 0 ? input[0] : null;
    if (samples) {
      let offset = 0;
      while (offset < samples.length) {
        const take = Math.min(this.frameSize - this.filled, samples.length - offset);
        this.chunk.set(samples.subarray(offset, offset + take), this.filled);
        this.filled += take;
        offset += take;
        if (this.filled === this.frameSize) this.emit();
      }
    }
    return true;
  }
}

registerProcessor("pcm16-recorder-processor", Pcm16RecorderProcessor);
