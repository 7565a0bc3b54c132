// Sounds of the quick timer: the dial's mechanical click is synthesised, the alarm is a sound file with a
// synthesised beep in its place when the file cannot be played. Audio failures never reach the caller.

export const ALARM_SOUND_URL = "/assets/sounds/timer.mp3";

export type ClickOptions = {
  peak?: number;
  duration?: number;
  decay?: number;
  baseFrequency?: number;
  bandpassFrequency?: number;
  bandpassQ?: number;
  highpassFrequency?: number;
  attack?: number;
  compressor?: boolean;
  makeupGain?: number;
};

type AudioContextClass = typeof AudioContext;

export function createAudioContext(): AudioContext | null {
  if (typeof window === "undefined") return null;
  const Ctor: AudioContextClass | undefined = window.AudioContext ?? (window as unknown as { webkitAudioContext?: AudioContextClass }).webkitAudioContext;
  if (!Ctor) return null;
  try {
    return new Ctor();
  } catch {
    return null;
  }
}

export function resumeAudioContext(context: AudioContext | null): void {
  if (context && context.state === "suspended") context.resume().catch(() => undefined);
}

export const DIAL_CLICK: ClickOptions = { peak: 0.45, duration: 0.05, decay: 0.045 };
export const PRESET_CLICK: ClickOptions = { peak: 0.55, duration: 0.11, decay: 0.15, bandpassQ: 38, compressor: true, makeupGain: 1.6 };

export function playClick(context: AudioContext | null, options: ClickOptions = {}): void {
  if (!context) return;
  const {
    peak = 0.45,
    duration = 0.05,
    decay = 0.045,
    baseFrequency = 4800,
    bandpassFrequency = 5200,
    bandpassQ = 45,
    highpassFrequency = 2200,
    attack = 0.002,
    compressor = false,
    makeupGain = 1,
  } = options;
  try {
    const now = context.currentTime;
    const carrier = context.createOscillator();
    carrier.type = "sine";
    carrier.frequency.setValueAtTime(baseFrequency, now);
    const modulator = context.createOscillator();
    modulator.type = "sine";
    modulator.frequency.setValueAtTime(baseFrequency * 2.73, now);
    const depth = context.createGain();
    depth.gain.setValueAtTime(0.8 * baseFrequency, now);
    depth.gain.exponentialRampToValueAtTime(0.01, now + Math.min(0.04, duration));
    modulator.connect(depth);
    depth.connect(carrier.frequency);

    const bandpass = context.createBiquadFilter();
    bandpass.type = "bandpass";
    bandpass.frequency.setValueAtTime(bandpassFrequency, now);
    bandpass.Q.setValueAtTime(bandpassQ, now);
    const highpass = context.createBiquadFilter();
    highpass.type = "highpass";
    highpass.frequency.setValueAtTime(highpassFrequency, now);
    const envelope = context.createGain();
    envelope.gain.setValueAtTime(0.0001, now);
    envelope.gain.linearRampToValueAtTime(peak, now + attack);
    envelope.gain.exponentialRampToValueAtTime(0.0001, now + decay);

    carrier.connect(bandpass);
    bandpass.connect(highpass);
    highpass.connect(envelope);
    if (compressor) {
      const dynamics = context.createDynamicsCompressor();
      dynamics.threshold.setValueAtTime(-28, now);
      dynamics.knee.setValueAtTime(12, now);
      dynamics.ratio.setValueAtTime(14, now);
      dynamics.attack.setValueAtTime(0.003, now);
      dynamics.release.setValueAtTime(0.09, now);
      const makeup = context.createGain();
      makeup.gain.setValueAtTime(makeupGain, now);
      envelope.connect(dynamics);
      dynamics.connect(makeup);
      makeup.connect(context.destination);
    } else {
      envelope.connect(context.destination);
    }
    for (const oscillator of [carrier, modulator]) {
      oscillator.start(now);
      oscillator.stop(now + duration);
    }
  } catch {
    // A click that cannot sound is simply skipped.
  }
}

export function playFallbackBeep(context: AudioContext | null): void {
  if (!context) return;
  try {
    const now = context.currentTime;
    const oscillator = context.createOscillator();
    oscillator.type = "sine";
    oscillator.frequency.setValueAtTime(880, now);
    const gain = context.createGain();
    gain.gain.setValueAtTime(0.0001, now);
    gain.gain.linearRampToValueAtTime(0.18, now + 0.01);
    gain.gain.exponentialRampToValueAtTime(0.0001, now + 0.25);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.start(now);
    oscillator.stop(now + 0.26);
  } catch {
    // nothing more to try
  }
}

// Loads the alarm once per audio context; concurrent calls share one request, and a failed load is
// forgotten so the next call tries again.
export function createAlarmPlayer(url = ALARM_SOUND_URL) {
  let buffer: AudioBuffer | null = null;
  let loading: Promise<AudioBuffer | null> | null = null;

  function load(context: AudioContext | null): Promise<AudioBuffer | null> {
    if (!context) return Promise.resolve(null);
    if (buffer) return Promise.resolve(buffer);
    if (loading) return loading;
    const run = fetch(url)
      .then((response) => {
        if (!response.ok) throw new Error(`alarm sound: ${response.status}`);
        return response.arrayBuffer();
      })
      .then((bytes) => context.decodeAudioData(bytes))
      .then((decoded) => {
        buffer = decoded;
        return decoded;
      })
      .catch(() => null)
      .finally(() => {
        if (loading === run) loading = null;
      });
    loading = run;
    return run;
  }

  function play(context: AudioContext | null): void {
    if (context && buffer) {
      try {
        const source = context.createBufferSource();
        source.buffer = buffer;
        source.connect(context.destination);
        source.start();
        return;
      } catch {
        // fall through to the beep
      }
    }
    playFallbackBeep(context);
  }

  return { load, play };
}
