// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TimelineRowMenu } from "@/components/timeline/TimelineRowMenu";
import { renderPage, stubResizeObserver } from "@/test/harness";
import type { TimelineTask } from "@/lib/tasks/records";

// A loaded machine renders slowly; nothing here waits on time.
vi.setConfig({ testTimeout: 90_000 });
beforeEach(() => stubResizeObserver());
afterEach(() => cleanup());

const task = { id: "t1", title: "Return the library books", status: "scheduled" } as TimelineTask;

// A key goes to whatever holds the focus when it arrives, as in a browser.
const press = (key: string) => {
  const target = document.activeElement ?? document.body;
  fireEvent.keyDown(target, { key });
  fireEvent.keyUp(document.activeElement ?? document.body, { key });
};
const focused = () => document.activeElement?.textContent?.trim();
// What a turn of the event loop lets run: Radix's timers among them.
const nextTurn = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

function renderMenu() {
  const onDelete = vi.fn();
  const onComplete = vi.fn();
  const run = async (action: () => unknown) => void (await action());
  renderPage(<TimelineRowMenu task={task} pending={false} run={run} onDelete={onDelete} onComplete={onComplete} onSnooze={vi.fn()} />, { withAuth: false });
  return { onDelete, onComplete };
}

async function openQuestionOnDelete() {
  const trigger = screen.getByRole("button", { name: "More actions" });
  trigger.focus();
  press("Enter");
  await screen.findByRole("menu");
  await nextTurn();
  press("End");
  expect(focused()).toBe("Delete task");
  press("Enter");
  await screen.findByText("Delete this task?");
  expect(focused()).toBe("Cancel");
  press("ArrowDown");
  expect(focused()).toBe("Delete");
}

describe("the row menu's delete question by keyboard", () => {
  it.each([
    ["in one task", false],
    ["with a pause between them", true],
  ])("ArrowUp then Enter %s presses Cancel, and nothing is deleted", async (_, pause) => {
    const { onDelete } = renderMenu();
    await openQuestionOnDelete();
    press("ArrowUp");
    if (pause) await nextTurn();
    press("Enter");
    await nextTurn();
    expect(onDelete).not.toHaveBeenCalled();
    expect(screen.queryByText("Delete this task?")).toBeNull();
    expect(focused()).toBe("Delete task");
  });

  it("Enter on Delete deletes", async () => {
    const { onDelete } = renderMenu();
    await openQuestionOnDelete();
    press("Enter");
    await nextTurn();
    expect(onDelete).toHaveBeenCalledWith("t1");
  });

  it("typing moves at once too: an entry typed to takes the Enter that follows in the same task", async () => {
    const { onDelete } = renderMenu();
    await openQuestionOnDelete();
    press("c");
    press("Enter");
    await nextTurn();
    expect(onDelete).not.toHaveBeenCalled();
    expect(screen.queryByText("Delete this task?")).toBeNull();
  });

  it("in the menu, Enter after an arrow acts on the entry the arrow went to", async () => {
    const { onComplete } = renderMenu();
    const trigger = screen.getByRole("button", { name: "More actions" });
    trigger.focus();
    press("Enter");
    await screen.findByRole("menu");
    await nextTurn();
    press("Home");
    expect(focused()).toBe("Complete task");
    press("ArrowDown");
    press("ArrowUp");
    press("Enter");
    await nextTurn();
    expect(onComplete).toHaveBeenCalledWith("t1");
  });
});
