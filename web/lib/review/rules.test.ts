import { describe, expect, it } from "vitest";
import { achievementBar, focusBars, radarPoint, remainingCount, strengthAndWeakness } from "@/lib/review/rules";

describe("focus trend bars", () => {
  it("a week of zeros draws seven 5 % bars in the lightest shade", () => {
    expect(focusBars([0, 0, 0, 0, 0, 0, 0])).toEqual(Array(7).fill({ height: 5, shade: 0.2 }));
  });

  it.each([
    [100, 100, 1],
    [71, 71, 1],
    [70, 70, 0.6],
    [51, 51, 0.6],
    [50, 50, 0.4],
    [31, 31, 0.4],
    [30, 30, 0.3],
    [11, 11, 0.3],
    [10, 10, 0.2],
    [2, 5, 0.2],
  ])("%i of 100 minutes: %i %% high, shade %s", (m, height, shade) => {
    expect(focusBars([m, 100])[0]).toEqual({ height, shade });
  });
});

describe("trait radar", () => {
  it("puts the first axis straight up and the others clockwise", () => {
    const [x0, y0] = radarPoint(0, 1);
    expect([Math.round(x0), Math.round(y0)]).toEqual([100, 20]);
    const [x1, y1] = radarPoint(1, 0.5);
    expect([Math.round(x1), Math.round(y1)]).toEqual([138, 88]);
  });

  it.each([
    [[60, 80, 80, 20, 20], "continuous_completion", "thought_capture"],
    [[50, 50, 50, 50, 50], "quick_start", "quick_start"],
    [[0, 0, 0, 0, 100], "record_count", "quick_start"],
  ])("%j", (scores, strength, weakness) => {
    const [quick_start, continuous_completion, time_on_track, thought_capture, record_count] = scores;
    expect(strengthAndWeakness({ quick_start, continuous_completion, time_on_track, thought_capture, record_count })).toEqual({ strength, weakness });
  });

  it("a missing score names no axis", () => {
    expect(strengthAndWeakness({ quick_start: 1, continuous_completion: 2, time_on_track: 3, thought_capture: 4 })).toBeNull();
  });
});

describe("achievement tile", () => {
  it.each([
    [3, 5, 60, 2],
    [9, 5, 100, 0],
    [0, 0, 0, 0],
    [2, 0, 0, 0],
  ])("progress %i of %i: bar %i %%, %i to go", (progress, target, bar, left) => {
    expect(achievementBar(progress, target)).toBe(bar);
    expect(remainingCount(progress, target)).toBe(left);
  });
});
