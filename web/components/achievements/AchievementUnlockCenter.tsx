"use client";

import { AchievementUnlockOverlay } from "@/components/achievements/AchievementUnlockOverlay";
import { dismissCurrentAchievementUnlock, useAchievementUnlockQueue } from "@/lib/achievements/queue";

// Shows the head of the unlock queue; closing it moves on to the next.
export function AchievementUnlockCenter() {
  const { queue } = useAchievementUnlockQueue();
  const head = queue[0];
  return (
    <AchievementUnlockOverlay
      achievement={head?.achievement ?? null}
      mode={head?.mode ?? "new"}
      open={queue.length > 0}
      remainingCount={queue.length}
      onClose={dismissCurrentAchievementUnlock}
    />
  );
}
