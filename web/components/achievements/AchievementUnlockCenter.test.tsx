// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AchievementUnlockCenter } from "@/components/achievements/AchievementUnlockCenter";
import { renderPage } from "@/test/harness";
import { type Achievement, enqueueAchievementUnlocks, replayAchievementUnlock, resetAchievementQueueForTests } from "@/lib/achievements/queue";

const make = (id: string, over: Partial<Achievement> = {}): Achievement => ({
  id,
  type: "t",
  title: `Title ${id}`,
  icon: "★",
  unlocked_at: "2026-01-01T00:00:00Z",
  ...over,
});

const button = () => screen.getByTestId("achievement-overlay").querySelector("button:not([aria-label])") as HTMLButtonElement;
const helper = () => screen.getByTestId("achievement-helper").textContent;
const title = () => screen.getByTestId("achievement-title").textContent;
const settle = () => act(() => vi.advanceTimersByTime(350));

beforeEach(() => {
  vi.useFakeTimers();
  resetAchievementQueueForTests();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("achievement reveals", () => {
  it("shows the waiting count, moves on with View next, and ends with Claim badge", () => {
    renderPage(<AchievementUnlockCenter />, { withAuth: false });
    expect(screen.queryByTestId("achievement-overlay")).toBeNull();
    act(() => enqueueAchievementUnlocks([make("A"), make("B"), make("C")]));
    expect(title()).toBe("Title A");
    expect(button().textContent).toBe("View next");
    expect(helper()).toBe("2 new achievements are still waiting to be revealed");
    fireEvent.click(button());
    // The next one slides in after the exit; the button is disabled meanwhile.
    expect(button().disabled).toBe(true);
    settle();
    expect(title()).toBe("Title B");
    fireEvent.click(button());
    settle();
    expect(title()).toBe("Title C");
    expect(button().textContent).toBe("Claim badge");
    expect(helper()).toBe("Keep moving. Your next review will bring new feedback.");
    fireEvent.click(button());
    settle();
    expect(screen.queryByTestId("achievement-overlay")).toBeNull();
  });

  it("a replay of the shown unlock switches to its replay form without a slide, then shows it as new again", () => {
    renderPage(<AchievementUnlockCenter />, { withAuth: false });
    act(() => enqueueAchievementUnlocks([make("A")]));
    settle();
    act(() => replayAchievementUnlock(make("A")));
    // Same unlock key: taken over at once, no exit phase.
    expect(screen.getByText("Achievement replay")).toBeTruthy();
    expect(screen.getByText("Unlocked achievement")).toBeTruthy();
    expect(button().textContent).toBe("View next");
    expect(button().disabled).toBe(false);
    fireEvent.click(button());
    expect(screen.getByText("Achievement unlocked")).toBeTruthy();
    expect(button().textContent).toBe("Claim badge");
  });

  it.each([
    [{}, "Completed: 0/0", "Target: 0"],
    [{ progress: 30, target: 60, unit: "Minutes " }, "Completed: 30/60 min", "Target: 60 min"],
    [{ progress: 2, target: 5, unit: "pages" }, "Completed: 2/5pages", "Target: 5pages"],
  ])("chips for %j", (over, completed, target) => {
    renderPage(<AchievementUnlockCenter />, { withAuth: false });
    act(() => enqueueAchievementUnlocks([make("X", over)]));
    expect(screen.getByText(completed)).toBeTruthy();
    expect(screen.getByText(target)).toBeTruthy();
  });
});
