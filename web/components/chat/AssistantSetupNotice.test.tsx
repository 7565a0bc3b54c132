// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AssistantSetupNotice } from "@/components/chat/AssistantSetupNotice";
import { renderPage, stubResizeObserver } from "@/test/harness";

const trigger = () => screen.getByRole("button", { name: "Complete assistant setup" });
const shown = () => screen.queryByRole("link", { name: "Open settings" }) !== null;
// Lets React render what an event scheduled, as the time between a user's moves does.
const settle = (ms = 0) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers();
  stubResizeObserver();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("the assistant setup notice", () => {
  // Each journey ends with the popover's state 300 ms after its last step (past the 140 ms close delay).
  it.each([
    ["a click alone opens it", [() => fireEvent.click(trigger())], true],
    [
      "a click on the button the pointer already opened by hovering keeps it open",
      [() => fireEvent.pointerEnter(trigger(), { pointerType: "mouse" }), () => fireEvent.click(trigger())],
      true,
    ],
    [
      "a tap (enter, leave as the finger lifts, then the click) keeps it open",
      [
        () => fireEvent.pointerEnter(trigger(), { pointerType: "touch" }),
        () => fireEvent.pointerLeave(trigger(), { pointerType: "touch" }),
        () => fireEvent.click(trigger()),
      ],
      true,
    ],
    [
      "hovering opens it and leaving closes it",
      [() => fireEvent.pointerEnter(trigger(), { pointerType: "mouse" }), () => fireEvent.pointerLeave(trigger(), { pointerType: "mouse" })],
      false,
    ],
  ])("%s", (_name, steps, open) => {
    renderPage(<AssistantSetupNotice missingFields={["assistant_name", "custom_field"]} template="Name: ..." />, { withAuth: false });
    expect(shown()).toBe(false);
    for (const step of steps) {
      act(step);
      settle(20);
    }
    settle(300);
    expect(shown()).toBe(open);
  });
});
