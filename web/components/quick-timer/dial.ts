// The arithmetic of the quick timer's dial: angles are degrees measured from the top, clockwise; one
// minute is 6 degrees, so the dial holds 0 to 60 minutes.

export const DEGREES_PER_MINUTE = 6;
export const MAX_TIMER_MINUTES = 60;
export const INITIAL_TIMER_MINUTES = 10;

// The pointer's angle around the dial's centre, given its offset from that centre in screen pixels
// (y grows downwards), from the top and clockwise, in [0, 360).
export function pointerAngle(dx: number, dy: number): number {
  const screen = (Math.atan2(dy, dx) * 180) / Math.PI;
  const fromTop = screen + 90;
  return fromTop < 0 ? fromTop + 360 : fromTop;
}

// Snapped to whole minutes and held within the dial.
export function snapAngle(angle: number): number {
  const snapped = Math.round(angle / DEGREES_PER_MINUTE) * DEGREES_PER_MINUTE;
  return Math.min(360, Math.max(0, snapped));
}

// The turn from one snapped angle to the next, the short way round, in [-180, 180].
export function angleChange(from: number, to: number): number {
  let change = to - from;
  if (change > 180) change -= 360;
  else if (change < -180) change += 360;
  return change;
}

export const minutesForAngle = (angle: number): number => (angle >= 360 ? MAX_TIMER_MINUTES : angle / DEGREES_PER_MINUTE);

export function clampMinutes(minutes: number): number {
  const rounded = Math.round(Number.isFinite(minutes) ? minutes : 0);
  return Math.min(MAX_TIMER_MINUTES, Math.max(0, rounded));
}

export const angleForMinutes = (minutes: number): number => (minutes >= MAX_TIMER_MINUTES ? 360 : minutes * DEGREES_PER_MINUTE);

// A preset keeps the indicator's extra turns: the new rotation is the preset's angle plus the whole number
// of turns nearest to where the indicator stands, so it moves the short way.
export function presetRotation(angle: number, currentRotation: number): number {
  const turns = Math.round((currentRotation - angle) / 360);
  return angle + turns * 360;
}

const FULL_CIRCLE = "M 50 50 m -50 0 a 50 50 0 1 0 100 0 a 50 50 0 1 0 -100 0";

const num = (value: number) => String(Number(value.toFixed(3)) + 0);

// The filled sector for an angle, in a 100 x 100 box drawn turned by -90 degrees (0 at the top).
export function progressArcD(angle: number): string {
  if (angle <= 0) return "";
  if (angle >= 360) return FULL_CIRCLE;
  const rad = (angle * Math.PI) / 180;
  const x = 50 + 50 * Math.cos(rad);
  const y = 50 + 50 * Math.sin(rad);
  const largeArc = angle <= 180 ? 0 : 1;
  return `M ${num(x)} ${num(y)} A 50 50 0 ${largeArc} 0 100 50 L 50 50 Z`;
}

const pad2 = (value: number) => String(value).padStart(2, "0");

export function formatClock(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${pad2(Math.floor(whole / 60))}:${pad2(whole % 60)}`;
}

// The toast's label: the time left, or once time is up the overtime after a minus sign.
export const timerLabel = (remainingSeconds: number, done: boolean, overtimeSeconds: number): string =>
  done ? `-${formatClock(overtimeSeconds)}` : formatClock(remainingSeconds);
