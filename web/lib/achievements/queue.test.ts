import { beforeEach, describe, expect, it } from "vitest";
import {
  type Achievement,
  achievementFromPayload,
  dismissCurrentAchievementUnlock,
  enqueueAchievementUnlocks,
  replayAchievementUnlock,
  resetAchievementQueueForTests,
  peekAchievementQueueForTests,
  unitKey,
  useAchievementUnlockQueue,
} from "@/lib/achievements/queue";

const make = (id: string, unlocked_at: string | null = "2026-01-01T00:00:00Z"): Achievement => ({ id, type: "t", title: id, icon: "*", unlocked_at });

// The store outside React: read it through the same snapshot the hook subscribes to.
let queue: () => Array<[string, string]>;

beforeEach(() => {
  resetAchievementQueueForTests();
  queue = () => snapshotForTest().queue.map((e) => [e.achievement.id, e.mode]);
});
const snapshotForTest = peekAchievementQueueForTests;

describe("unlock queue", () => {
  it("de-duplicates by unlock key, even after dismissal and within one list", () => {
    enqueueAchievementUnlocks([make("A"), make("B")]);
    enqueueAchievementUnlocks([make("B"), make("C"), make("C")]);
    expect(queue()).toEqual([
      ["A", "new"],
      ["B", "new"],
      ["C", "new"],
    ]);
    dismissCurrentAchievementUnlock();
    enqueueAchievementUnlocks([make("A")]);
    expect(queue()).toEqual([
      ["B", "new"],
      ["C", "new"],
    ]);
    enqueueAchievementUnlocks([make("A", "2026-02-01T00:00:00Z")]);
    expect(queue()).toEqual([
      ["B", "new"],
      ["C", "new"],
      ["A", "new"],
    ]);
  });

  it("a replay goes in front without touching the seen set", () => {
    enqueueAchievementUnlocks([make("B"), make("C")]);
    replayAchievementUnlock(make("A"));
    replayAchievementUnlock(make("A"));
    expect(queue()).toEqual([
      ["A", "replay"],
      ["A", "replay"],
      ["B", "new"],
      ["C", "new"],
    ]);
    // While A waits as a replay it is already queued; once both replays are gone it can still come as new.
    enqueueAchievementUnlocks([make("A")]);
    expect(queue()).toHaveLength(4);
    dismissCurrentAchievementUnlock();
    dismissCurrentAchievementUnlock();
    enqueueAchievementUnlocks([make("A")]);
    expect(queue()).toEqual([
      ["B", "new"],
      ["C", "new"],
      ["A", "new"],
    ]);
    expect(typeof useAchievementUnlockQueue).toBe("function");
  });

  it("an empty queue ignores a dismissal", () => {
    dismissCurrentAchievementUnlock();
    expect(queue()).toEqual([]);
  });
});

describe("stream payloads and units", () => {
  it("needs string id, title, icon and type; defaults the rest", () => {
    expect(achievementFromPayload({ id: "a", title: "A", type: "t" })).toBeNull();
    expect(achievementFromPayload(null)).toBeNull();
    expect(achievementFromPayload({ id: "a", title: "A", icon: 3, type: "t" })).toBeNull();
    expect(achievementFromPayload({ id: "a", title: "A", icon: "*", type: "t", progress: null, accent_color: null })).toEqual({
      id: "a",
      type: "t",
      title: "A",
      icon: "*",
      description: "",
      is_unlocked: true,
      progress: 0,
      target: 0,
      unit: "",
      accent_color: "amber",
      celebration_message: null,
      unlocked_at: null,
    });
  });

  it.each([
    ["Minutes ", "minutes"],
    ["分钟", "minutes"],
    ["HOUR", "hours"],
    ["天", "days"],
    ["item", "count"],
    ["次", "times"],
    ["sessions", "sessions"],
    ["pages", null],
    [undefined, null],
  ])("%j -> %s", (unit, key) => expect(unitKey(unit)).toBe(key));
});
