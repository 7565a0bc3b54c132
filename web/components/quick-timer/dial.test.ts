import { describe, expect, it } from "vitest";
import {
  angleChange,
  angleForMinutes,
  clampMinutes,
  minutesForAngle,
  pointerAngle,
  presetRotation,
  progressArcD,
  snapAngle,
  timerLabel,
} from "@/components/quick-timer/dial";

// One step of a drag: where the pointer is (offset from the centre, y downwards) and where the dial was.
function drag(from: { angle: number; rotation: number }, dx: number, dy: number) {
  const snapped = snapAngle(pointerAngle(dx, dy));
  if (snapped === from.angle) return { ...from, minutes: minutesForAngle(from.angle) };
  return { angle: snapped, rotation: from.rotation + angleChange(from.angle, snapped), minutes: minutesForAngle(snapped) };
}

const at = (degrees: number) => {
  const rad = ((degrees - 90) * Math.PI) / 180;
  return [100 * Math.cos(rad), 100 * Math.sin(rad)] as const;
};

describe("quick timer dial", () => {
  it.each([
    // [pointer at (degrees from the top), snapped angle, minutes]
    [0, 0, 0],
    [90, 90, 15],
    [181, 180, 30],
    [356.9, 354, 59],
    [357.2, 360, 60],
    [359.5, 360, 60],
    [2.9, 0, 0],
    [3, 6, 1],
  ])("a pointer at %s degrees snaps to %s (%s min)", (degrees, angle, minutes) => {
    const [dx, dy] = at(degrees);
    const snapped = snapAngle(pointerAngle(dx, dy));
    expect(snapped).toBe(angle);
    expect(minutesForAngle(snapped)).toBe(minutes);
  });

  it("drags forward across the top without turning the indicator back", () => {
    const start = { angle: 354, rotation: 354 };
    const next = drag(start, ...at(6));
    expect(next).toEqual({ angle: 6, rotation: 366, minutes: 1 });
    // and back again across the top
    expect(drag(next, ...at(348))).toEqual({ angle: 348, rotation: 348, minutes: 58 });
  });

  it.each([
    // [from, to, change]
    [354, 6, 12],
    [6, 354, -12],
    [360, 0, 0],
    [0, 180, 180],
    [90, 300, -150],
  ])("the change from %s to %s is %s", (from, to, change) => {
    expect(angleChange(from, to)).toBe(change);
  });

  it.each([
    // [minutes asked, current rotation, minutes kept, angle, rotation]
    [10, 60 + 720, 10, 60, 780],
    [30, 60, 30, 180, 180],
    [60, 354, 60, 360, 360],
    [5, -700, 5, 30, -690],
    [75, 0, 60, 360, 0],
    [-3, 0, 0, 0, 0],
    [12.4, 0, 12, 72, 72],
  ])("preset %s from rotation %s keeps %s min at %s deg, rotation %s", (minutes, current, kept, angle, rotation) => {
    const value = clampMinutes(minutes);
    expect(value).toBe(kept);
    expect(angleForMinutes(value)).toBe(angle);
    expect(presetRotation(angleForMinutes(value), current)).toBe(rotation);
  });

  it.each([
    [0, ""],
    [360, "M 50 50 m -50 0 a 50 50 0 1 0 100 0 a 50 50 0 1 0 -100 0"],
    [90, "M 50 100 A 50 50 0 0 0 100 50 L 50 50 Z"],
    [180, "M 0 50 A 50 50 0 0 0 100 50 L 50 50 Z"],
    [270, "M 50 0 A 50 50 0 1 0 100 50 L 50 50 Z"],
  ])("the sector of %s degrees is %j", (angle, path) => {
    expect(progressArcD(angle)).toBe(path);
  });

  it.each([
    // [remaining, done, overtime, label]
    [3600, false, 0, "60:00"],
    [599, false, 0, "09:59"],
    [0, false, 0, "00:00"],
    [0, true, 5, "-00:05"],
    [0, true, 59, "-00:59"],
  ])("remaining %s, done %s, overtime %s reads %s", (remaining, done, overtime, label) => {
    expect(timerLabel(remaining, done, overtime)).toBe(label);
  });
});
