// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderPage, stubResizeObserver } from "@/test/harness";
import { TimelineSection } from "@/components/timeline/TimelineSection";
import type { TimelineSectionData, TimelineTask } from "@/lib/tasks/records";

const ROW = 84;

beforeEach(() => {
  stubResizeObserver();
  // jsdom lays nothing out: each row is as tall as the list's estimate, the list starts at the page's top
  // and the window is scrolled by setting its offset and telling the page.
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.tagName === "LI" ? ROW : 0;
  });
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(() => new DOMRect(0, -window.scrollY, 600, 0));
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  scrollWindowTo(0);
});

function scrollWindowTo(y: number) {
  Object.defineProperty(window, "scrollY", { configurable: true, value: y });
  Object.defineProperty(window, "pageYOffset", { configurable: true, value: y });
  window.dispatchEvent(new Event("scroll"));
}

const task = (i: number): TimelineTask =>
  ({ id: `t${i}`, title: `Errand ${i}`, status: "scheduled", is_completed: false, time_label: null, must_do_today: false }) as unknown as TimelineTask;

const day = (tasks: TimelineTask[]): TimelineSectionData[] => [
  { title: "Today", date: "2026-12-16", tasks, task_count: tasks.length, is_collapsed: false } as TimelineSectionData,
];

const rowOf = (title: string) => screen.getByText(title).closest("li") as HTMLElement;
const menuButton = (title: string) => within(rowOf(title)).getByRole("button", { name: "More actions" });

// Opens the row's menu by keyboard and chooses "Complete task".
async function complete(title: string) {
  fireEvent.keyDown(menuButton(title), { key: "Enter" });
  fireEvent.click(await screen.findByRole("menuitem", { name: "Complete task" }));
}

const TASKS = Array.from({ length: 60 }, (_, i) => task(i + 1));

describe("a timeline row's running action", { timeout: 30_000 }, () => {
  it.each([
    ["scrolled out of the window's view and back", "scroll"],
    ["dropped by a reload and brought back by the next", "reload"],
  ] as const)("stays busy and refuses a second start when its row is %s", async (_name, way) => {
    const releases = new Map<string, () => void>();
    const onComplete = vi.fn((id: string) => new Promise<void>((resolve) => releases.set(id, resolve)));
    // The page's reloads hand the timeline new lists.
    let reload!: (tasks: TimelineTask[]) => void;
    function Page() {
      const [tasks, setTasks] = useState(TASKS);
      reload = setTasks;
      return <TimelineSection sections={day(tasks)} virtualizeInWindow onComplete={onComplete} />;
    }
    renderPage(<Page />, { withAuth: false });
    await complete("Errand 1");
    expect(onComplete).toHaveBeenCalledExactlyOnceWith("t1");
    await waitFor(() => expect(menuButton("Errand 1")).toHaveProperty("disabled", true));

    if (way === "scroll") {
      act(() => scrollWindowTo(40 * (ROW + 12)));
      await waitFor(() => expect(screen.queryByText("Errand 1")).toBeNull());
      act(() => scrollWindowTo(0));
    } else {
      act(() => reload(TASKS.slice(1)));
      await waitFor(() => expect(screen.queryByText("Errand 1")).toBeNull());
      act(() => reload(TASKS));
    }
    // The row shows its action running and takes no second press (a disabled button takes none); another
    // row is not held up.
    await waitFor(() => expect(menuButton("Errand 1")).toHaveProperty("disabled", true));
    await complete("Errand 2");
    expect(onComplete.mock.calls).toEqual([["t1"], ["t2"]]);

    await act(async () => releases.get("t1")?.());
    await waitFor(() => expect(menuButton("Errand 1")).toHaveProperty("disabled", false));
    expect(menuButton("Errand 2")).toHaveProperty("disabled", true);
    await complete("Errand 1");
    expect(onComplete.mock.calls).toEqual([["t1"], ["t2"], ["t1"]]);
  });

  it("leaves its busy state when the action fails", async () => {
    let fail!: (error: Error) => void;
    const onComplete = vi.fn(() => new Promise<void>((_resolve, reject) => (fail = reject)));
    renderPage(<TimelineSection sections={day(TASKS.slice(0, 3))} onComplete={onComplete} />, { withAuth: false });
    await complete("Errand 1");
    await waitFor(() => expect(menuButton("Errand 1")).toHaveProperty("disabled", true));
    await act(async () => fail(new Error("service_unavailable")));
    await waitFor(() => expect(menuButton("Errand 1")).toHaveProperty("disabled", false));
  });
});
