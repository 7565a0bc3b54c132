// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { QuickTimerPanel, QuickTimerProvider, QuickTimerToast, useQuickTimer } from "@/components/quick-timer";
import { renderPage, serviceFetch } from "@/test/harness";

function Probe() {
  const timer = useQuickTimer();
  return (
    <>
      <output data-testid="rotation">{timer.dialRotation}</output>
      <button type="button" onClick={() => timer.setPresetMinutes(0, { silent: true })}>
        zero
      </button>
      <button type="button" onClick={timer.pauseToggle}>
        pause-toggle
      </button>
    </>
  );
}

function mount() {
  return renderPage(
    <QuickTimerProvider>
      <QuickTimerPanel />
      <QuickTimerToast />
      <Probe />
    </QuickTimerProvider>,
    { withAuth: false },
  );
}

const label = () => screen.queryByTestId("quick-timer-label")?.textContent ?? null;
const tick = (seconds: number) => act(() => vi.advanceTimersByTime(seconds * 1000));

describe("QuickTimerProvider", { timeout: 30_000 }, () => {
  beforeEach(() => {
    vi.useFakeTimers();
    const { fetcher } = serviceFetch({ "GET /settings/preferences": { status: 500, body: { detail: "down" } } });
    vi.stubGlobal("fetch", fetcher);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("counts down, pauses and resumes, and stops", () => {
    mount();
    fireEvent.click(screen.getByRole("button", { name: "5m" }));
    expect(screen.getByTestId("quick-timer-minutes").textContent).toBe("5");
    fireEvent.click(screen.getByRole("button", { name: "Start timer" }));
    expect(label()).toBe("05:00");
    expect(screen.getByText("Running")).toBeTruthy();
    tick(61);
    expect(label()).toBe("03:59");

    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    expect(screen.getByText("Paused")).toBeTruthy();
    tick(30);
    expect(label()).toBe("03:59");
    fireEvent.click(screen.getByRole("button", { name: "Resume" }));
    tick(2);
    expect(label()).toBe("03:57");

    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(screen.queryByTestId("quick-timer-toast")).toBeNull();
    tick(600);
    expect(screen.queryByTestId("quick-timer-toast")).toBeNull();
  });

  it("at zero minutes rings after one second, ignores pause, counts a minute of overtime and stops by itself", () => {
    mount();
    fireEvent.click(screen.getByRole("button", { name: "zero" }));
    expect(screen.getByTestId("quick-timer-minutes").textContent).toBe("0");
    fireEvent.click(screen.getByRole("button", { name: "Start timer" }));
    expect(label()).toBe("00:00");
    tick(1);
    expect(label()).toBe("-00:00");
    expect(screen.getByText("Time's up")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Pause" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "pause-toggle" }));
    expect(screen.getByText("Time's up")).toBeTruthy();
    tick(5);
    expect(label()).toBe("-00:05");
    tick(54);
    expect(label()).toBe("-00:59");
    tick(1);
    expect(screen.queryByTestId("quick-timer-toast")).toBeNull();
  });

  it("keeps the indicator's extra turns when a preset is chosen", () => {
    mount();
    const rotation = () => screen.getByTestId("rotation").textContent;
    fireEvent.click(screen.getByRole("button", { name: "30m" }));
    expect(rotation()).toBe("180");
    fireEvent.click(screen.getByRole("button", { name: "60m" }));
    expect(rotation()).toBe("360");
    // From the top, 10 minutes lies 60 degrees further on: the indicator goes forward, not back 300.
    fireEvent.click(screen.getByRole("button", { name: "10m" }));
    expect(rotation()).toBe("420");
  });
});
