// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { JourneyDetailView } from "@/components/journeys/JourneyDetailView";
import type { JourneyStage } from "@/lib/journeys/records";
import { held, ok, renderPage, serviceFetch, settle, setUpPageTests } from "@/test/harness";

const stage = (over: Partial<JourneyStage> = {}): JourneyStage => ({
  id: "s1",
  title: "Base",
  description: null,
  target_outcome: "Easy runs",
  target_end_at: null,
  status: "active",
  order_index: 0,
  tasks: [],
  ...over,
});
const journey = (stages: JourneyStage[]) => ({
  id: "j1",
  title: "Morning run",
  description: null,
  target_outcome: null,
  target_end_at: null,
  category: "fitness",
  status: "active",
  progress_percent: 10,
  stages,
});

function mount(routes: Parameters<typeof serviceFetch>[0]) {
  const service = serviceFetch({ "GET /auth/me": ok({ user: { id: "u1", display_name: "Ada" } }), ...routes });
  vi.stubGlobal("fetch", service.fetcher);
  renderPage(<JourneyDetailView journeyId="j1" />, { url: "/journeys/j1" });
  return (method: string, path: string) => service.requests.filter((r) => r.method === method && r.path === path);
}

describe("JourneyDetailView", { timeout: 30_000 }, () => {
  setUpPageTests();

  it("under strict mode asks for the journey once at mount", async () => {
    const sent = mount({ "GET /journeys/j1": ok(journey([stage()])) });
    expect(await screen.findByRole("heading", { level: 1, name: "Morning run" })).toBeTruthy();
    await settle();
    expect(sent("GET", "/journeys/j1")).toHaveLength(1);
  });

  // The reload after completing the stage lands while the stage is being edited, before or after the
  // user types: the name typed stays, the outcome the user did not touch follows the stored stage, and
  // saving sends both.
  it.each([
    ["the reload lands while the name is typed", ["type", "reload"]],
    ["the reload lands before the name is typed", ["reload", "type"]],
  ])("%s", async (_, steps) => {
    const reload = held(ok(journey([stage({ status: "completed", target_outcome: "Three runs a week" })])));
    const sent = mount({
      "GET /journeys/j1": [ok(journey([stage()])), reload, ok(journey([stage({ title: "Base miles", target_outcome: "Three runs a week" })]))],
      "PATCH /journeys/stages/s1": ok({}),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Complete stage" }));
    await reload.requested;
    fireEvent.click(screen.getByRole("button", { name: "Edit stage" }));
    const name = () => screen.getByLabelText("Stage name") as HTMLInputElement;
    const outcome = () => screen.getByLabelText("Stage outcome") as HTMLTextAreaElement;
    expect(name().value).toBe("Base");
    for (const step of steps) {
      if (step === "type") fireEvent.change(name(), { target: { value: "Base miles" } });
      else {
        await act(async () => reload.release());
        await waitFor(() => expect(outcome().value).toBe("Three runs a week"));
      }
    }
    expect(name().value).toBe("Base miles");
    expect(outcome().value).toBe("Three runs a week");
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(sent("PATCH", "/journeys/stages/s1")).toHaveLength(2));
    expect(sent("PATCH", "/journeys/stages/s1")[1].body).toEqual({
      title: "Base miles",
      description: null,
      target_outcome: "Three runs a week",
      target_end_at: null,
    });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Edit stage" })).toBeNull());
    expect(screen.getByTestId("current-stage-title").textContent).toBe("Base miles");
  });

  // A change pressed twice quickly and again while its reply is held is sent once. The reload after it is
  // still on its way when the next change is pressed: that reload is asked again after the change, so
  // the page ends on the journey as the last change left it, whichever reply comes first.
  it.each([
    ["the held reload answers first", ["reload", "change"]],
    ["the second change answers first", ["change", "reload"]],
  ])("one change per press; a reload held across the next change, %s", async (_, order) => {
    const pause = held(ok({}));
    const reload = held(ok({ ...journey([stage()]), status: "paused" }));
    const complete = held(ok({}));
    const final = ok({ ...journey([stage({ status: "completed", title: "Base done" })]), status: "paused" });
    const sent = mount({
      "GET /journeys/j1": [ok(journey([stage()])), reload, final],
      "POST /journeys/j1/status": pause,
      "PATCH /journeys/stages/s1": complete,
    });
    const pauseButton = await screen.findByRole("button", { name: "Pause journey" });
    fireEvent.click(pauseButton);
    fireEvent.click(pauseButton);
    await pause.requested;
    fireEvent.keyDown(pauseButton, { key: "Enter" });
    fireEvent.click(pauseButton);
    await settle();
    expect(sent("POST", "/journeys/j1/status")).toHaveLength(1);
    await act(async () => pause.release());
    await reload.requested;
    fireEvent.click(screen.getByRole("button", { name: "Complete stage" }));
    await complete.requested;
    for (const step of order) {
      await act(async () => (step === "reload" ? reload : complete).release());
      await settle();
    }
    await waitFor(() => expect(screen.getByTestId("journey-status").textContent).toBe("Paused"));
    await waitFor(() => expect(screen.getByRole("button", { name: "Resume" })).toBeTruthy());
    // The reload asked before the stage was completed is never shown: the page asked again after it.
    await waitFor(() => expect(screen.getByTestId("current-stage-title").textContent).toBe("Base done"));
    expect(sent("PATCH", "/journeys/stages/s1")).toHaveLength(1);
    expect(sent("PATCH", "/journeys/stages/s1")[0].body).toEqual({ status: "completed" });
  });
});
