import { isMilestoneSoundEnabled } from "@/lib/settings/runtime-user-settings";

export const FLOW_SOUND = "/assets/sounds/flow.mp3";
export const MILESTONE_SOUND = "/assets/sounds/milestone.mp3";

const cache = new Map<string, HTMLAudioElement>();

function audio(src: string): HTMLAudioElement | null {
  if (typeof Audio === "undefined") return null;
  let element = cache.get(src);
  if (!element) {
    element = new Audio(src);
    element.preload = "auto";
    cache.set(src, element);
  }
  return element;
}

// Plays a sound silently once inside the click, so later plays without a click are allowed.
export function warmUpSound(src: string): void {
  if (!isMilestoneSoundEnabled()) return;
  const element = audio(src);
  if (!element) return;
  const volume = element.volume;
  element.volume = 0;
  void element
    .play()
    .catch(() => undefined)
    .finally(() => {
      element.pause();
      element.currentTime = 0;
      element.volume = volume;
    });
}

export function playSound(src: string, from = 0): void {
  if (!isMilestoneSoundEnabled()) return;
  const element = audio(src);
  if (!element) return;
  try {
    element.currentTime = from;
  } catch {
    // not seekable yet: play from the start
  }
  void element.play().catch(() => undefined);
}
