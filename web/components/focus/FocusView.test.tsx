// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FocusView } from "@/components/focus/FocusView";
import { held, renderPage, serviceFetch, setUpPageTests } from "@/test/harness";
import { pressLater } from "@/test/press-time";

const ME = { "GET /auth/me": { status: 200, body: { user: { id: "u1", display_name: "Ada" } } } };
const NO_PREFS = { "GET /settings/preferences": { status: 500, body: { detail: "down" } } };

function activeSession(
  over: Partial<{ id: string; task: string | null; step: string | null; status: string; planned: number; remaining: number }> = {},
  extra = {},
) {
  const o = { id: "f1", task: "t1", step: "s1", status: "active", planned: 25, remaining: 1500, ...over };
  return {
    session: { id: o.id, task_id: o.task, step_id: o.step, status: o.status, planned_duration_minutes: o.planned },
    remaining_seconds: o.remaining,
    task_title: "Write report",
    current_step_title: "Outline",
    current_step_estimated_minutes: 10,
    next_step_title: "Draft",
    next_step_estimated_minutes: null,
    ...extra,
  };
}

const ok = (body: unknown = {}) => ({ status: 200, body });

function mount(url: string, routes: Parameters<typeof serviceFetch>[0]) {
  const service = serviceFetch({ ...ME, ...NO_PREFS, ...routes });
  vi.stubGlobal("fetch", service.fetcher);
  const page = renderPage(<FocusView />, { url });
  const sent = (method: string, path: string) => service.requests.filter((r) => r.method === method && r.path === path);
  return { ...page, service, sent };
}

const ringTime = () => screen.getByTestId("focus-ring-time").textContent;

describe("FocusView", { timeout: 30_000 }, () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it.each([
    ["", "25:00", "About 25 min"],
    ["&estimatedMinutes=12", "12:00", "About 12 min"],
    ["&estimatedMinutes=0", "25:00", "About 25 min"],
    ["&estimatedMinutes=soon", "25:00", "About 25 min"],
  ])("from a Today task row (%s) shows the start screen with %s and starts only on request", async (extra, time, about) => {
    const { sent } = mount(`/focus?task=t1&step=s1&entry=today-task&stepTitle=Outline${extra}`, {
      "GET /focus/sessions/active": [ok(null), ok(activeSession())],
      "POST /focus/sessions": ok({ id: "f1" }),
    });
    expect(await screen.findByRole("heading", { name: "Outline" })).toBeTruthy();
    expect(ringTime()).toBe(time);
    expect(screen.getByText(about)).toBeTruthy();
    expect(sent("POST", "/focus/sessions")).toEqual([]);
    fireEvent.click(screen.getAllByRole("button", { name: "Start focus" }).at(-1)!);
    expect(await screen.findByRole("button", { name: "Finish this step" })).toBeTruthy();
    expect(sent("POST", "/focus/sessions").map((r) => r.body)).toEqual([{ task_id: "t1", step_id: "s1" }]);
  });

  // A load asked before the step was completed (the refresh after "Keep trying") answers after it: the
  // round stays completed and its clock stays still.
  it("a refresh answered after the step was completed does not set the round running again", async () => {
    const late = held(ok(activeSession()));
    const { sent } = mount("/focus?task=t1&step=s1", {
      "GET /focus/sessions/active": [ok(activeSession()), late],
      "POST /focus/stuck": ok({}),
      "POST /focus/steps/complete": ok({ task_completed: false, celebration_message: null, next_step_id: "s2", next_step_title: "Draft" }),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Stuck" }));
    fireEvent.click(await screen.findByRole("button", { name: "Keep trying (5 more minutes)" }));
    await late.requested;
    fireEvent.click(await screen.findByRole("button", { name: "Finish this step" }));
    expect(await screen.findByText("This step is complete")).toBeTruthy();
    expect(sent("POST", "/focus/steps/complete")).toHaveLength(1);
    expect(screen.getByText("Finished")).toBeTruthy();
    await act(async () => {
      late.release();
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.getByText("Finished")).toBeTruthy();
    expect(screen.queryByText("Focus")).toBeNull();
    expect(screen.queryByRole("button", { name: "Resume" })).toBeNull();
  });

  it("resumes a matching paused session by itself and shows the session", async () => {
    const { sent } = mount("/focus?task=t1&step=s1", {
      "GET /focus/sessions/active": [ok(activeSession({ status: "paused", remaining: 0 })), ok(activeSession({ remaining: 1200 }))],
      "POST /focus/sessions/f1/resume": ok({}),
    });
    await waitFor(() => expect(sent("POST", "/focus/sessions/f1/resume")).toHaveLength(1));
    expect(await screen.findByText("Focus")).toBeTruthy();
    expect(sent("POST", "/focus/sessions")).toEqual([]);
  });

  it("starts once for a target the service's session does not match, then offers a retry instead of looping", async () => {
    const other = activeSession({ id: "f9", step: "s2" });
    const { sent } = mount("/focus?task=t1&step=s1&entry=hero-next-action", {
      "GET /focus/sessions/active": ok(other),
      "POST /focus/sessions": ok({ id: "f9" }),
    });
    expect(await screen.findByRole("heading", { name: "Focus mode couldn't start" })).toBeTruthy();
    expect(sent("POST", "/focus/sessions").map((r) => r.body)).toEqual([{ task_id: "t1", step_id: "s1" }]);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(sent("POST", "/focus/sessions")).toHaveLength(2));
    expect(await screen.findByRole("heading", { name: "Focus mode couldn't start" })).toBeTruthy();
    expect(sent("POST", "/focus/sessions")).toHaveLength(2);
  });

  it("a failed automatic start leaves the loading view with a retry that can succeed", async () => {
    const { sent } = mount("/focus?task=t1&step=s1", {
      "GET /focus/sessions/active": [ok(null), ok(activeSession())],
      "POST /focus/sessions": [{ status: 500, body: { detail: "boom" } }, ok({ id: "f1" })],
    });
    expect(await screen.findByRole("heading", { name: "Focus mode couldn't start" })).toBeTruthy();
    expect(screen.queryByText("Preparing focus mode...")).toBeNull();
    expect(console.error).toHaveBeenCalledWith("Failed to start session:", expect.anything());
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByRole("heading", { name: "Outline" })).toBeTruthy();
    expect(sent("POST", "/focus/sessions")).toHaveLength(2);
  });

  // After the Retry the focus goes to the heading of the screen that follows, never to the page's body.
  it.each([
    ["starts", ok({ id: "f1" }), "Outline"],
    ["fails again", { status: 500, body: { detail: "boom" } }, "Focus mode couldn't start"],
  ])("a retry that %s hands the focus to the next screen's heading", async (_, answer, heading) => {
    const again = held(answer);
    mount("/focus?task=t1&step=s1", {
      "GET /focus/sessions/active": [ok(null), ok(activeSession())],
      "POST /focus/sessions": [{ status: 500, body: { detail: "boom" } }, again],
    });
    await screen.findByRole("heading", { name: "Focus mode couldn't start" });
    const retry = screen.getByRole("button", { name: "Try again" });
    retry.focus();
    fireEvent.click(retry);
    await again.requested;
    await act(async () => again.release());
    const next = await screen.findByRole("heading", { name: heading });
    await waitFor(() => expect(document.activeElement).toBe(next));
  });

  it("opened bare shows the service's session of any task and starts nothing; with none it shows the empty view", async () => {
    const first = mount("/focus", { "GET /focus/sessions/active": ok(activeSession({ task: "t7", step: "s7" })) });
    expect(await screen.findByRole("heading", { name: "Outline" })).toBeTruthy();
    expect(screen.getByText("Next: Draft")).toBeTruthy();
    expect(screen.getByText("About 10 min")).toBeTruthy();
    expect(first.sent("POST", "/focus/sessions")).toEqual([]);
    cleanup();

    const second = mount("/focus", { "GET /focus/sessions/active": ok(null) });
    expect(await screen.findByRole("heading", { name: "Start focusing" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Back to Today" }));
    expect(second.calls).toContainEqual(["push", "/today"]);
  });

  it("counts the seconds while active from the service's remaining time and holds 00:00 with a full circle", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    mount("/focus", { "GET /focus/sessions/active": ok(activeSession({ remaining: 600 })) });
    await screen.findByRole("heading", { name: "Outline" });
    expect(ringTime()).toBe("10:00");
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(ringTime()).toBe("09:55");
    await act(async () => vi.advanceTimersByTimeAsync(600_000));
    expect(ringTime()).toBe("00:00");
    expect(screen.getByTestId("focus-ring-progress").getAttribute("data-fraction")).toBe("1.0000");
  });

  it("pauses through the service and stops counting", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { sent } = mount("/focus", {
      "GET /focus/sessions/active": [ok(activeSession({ remaining: 600 })), ok(activeSession({ status: "paused", remaining: 598 }))],
      "POST /focus/sessions/f1/pause": ok({}),
    });
    await screen.findByRole("heading", { name: "Outline" });
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    expect(await screen.findByRole("button", { name: "Resume" })).toBeTruthy();
    expect(sent("POST", "/focus/sessions/f1/pause")).toHaveLength(1);
    expect(ringTime()).toBe("09:58");
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(ringTime()).toBe("09:58");
  });

  it("finishing the task's last step shows the round as complete with only the way back", async () => {
    const { sent } = mount("/focus", {
      "GET /focus/sessions/active": ok(activeSession()),
      "POST /focus/steps/complete": ok({ task_completed: true, celebration_message: null, next_step_id: null, next_step_title: null }),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Finish this step" }));
    const dialog = await screen.findByRole("dialog", { name: "This focus round is complete" });
    expect(dialog.textContent).toContain("The task is done.");
    expect(screen.queryByRole("button", { name: "Continue to the next step" })).toBeNull();
    // The ring behind it shows the round finished, with nothing to resume.
    expect(screen.getByText("Finished")).toBeTruthy();
    expect(screen.queryByText("Paused")).toBeNull();
    expect(screen.queryByRole("button", { name: "Resume" })).toBeNull();
    // The dialog is the one notice: no toast says it again.
    expect(screen.queryByText("Task completed")).toBeNull();
    expect(sent("POST", "/focus/steps/complete").map((r) => r.body)).toEqual([{ focus_session_id: "f1", step_id: "s1" }]);
  });

  it("continues with a next step that has an id but no title, with a single start", async () => {
    const { sent, calls } = mount("/focus?task=t1&step=s1", {
      "GET /focus/sessions/active": [ok(activeSession()), ok(activeSession({ id: "f2", step: "s2" }, { current_step_title: "Draft" }))],
      "POST /focus/steps/complete": ok({ task_completed: false, celebration_message: null, next_step_id: "s2", next_step_title: null }),
      "POST /focus/sessions": ok({ id: "f2" }),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Finish this step" }));
    const dialog = await screen.findByRole("dialog", { name: "This step is complete" });
    expect(dialog.textContent).toContain("That step is done.");
    expect(dialog.textContent).not.toContain("Next step");
    expect(screen.getAllByRole("button", { name: "Continue to the next step" })).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Continue to the next step" }));
    expect(await screen.findByRole("heading", { name: "Draft" })).toBeTruthy();
    expect(calls).toContainEqual(["replace", "/focus?step=s2&entry=focus-next-step&task=t1"]);
    expect(sent("POST", "/focus/sessions").map((r) => r.body)).toEqual([{ task_id: "t1", step_id: "s2" }]);
    expect(screen.queryByRole("dialog", { name: "This step is complete" })).toBeNull();
  });

  it("one notice per finished step: after the last step nothing offers to continue to a step already done", async () => {
    mount("/focus?task=t1&step=s1", {
      "GET /focus/sessions/active": [ok(activeSession()), ok(activeSession({ id: "f2", step: "s2" }, { current_step_title: "Draft", next_step_title: null }))],
      "POST /focus/steps/complete": [
        ok({ task_completed: false, celebration_message: null, next_step_id: "s2", next_step_title: "Draft" }),
        ok({ task_completed: true, celebration_message: null, next_step_id: null, next_step_title: null }),
      ],
      "POST /focus/sessions": ok({ id: "f2" }),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Finish this step" }));
    await screen.findByRole("dialog", { name: "This step is complete" });
    expect(screen.getAllByText("Draft")).toHaveLength(1);
    expect(screen.getAllByRole("button", { name: "Continue to the next step" })).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Continue to the next step" }));
    expect(await screen.findByRole("heading", { name: "Draft" })).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "This step is complete" })).toBeNull());

    pressLater();
    fireEvent.click(screen.getByRole("button", { name: "Finish this step" }));
    await screen.findByRole("dialog", { name: "This focus round is complete" });
    expect(screen.queryByRole("button", { name: "Continue to the next step" })).toBeNull();
    expect(screen.queryByText("Step completed")).toBeNull();
    expect(screen.queryByText("Next step: Draft")).toBeNull();
  });

  it("under strict mode the page asks for the session once at mount and sends one automatic start", async () => {
    const first = held(ok(null));
    const { sent } = mount("/focus?task=t1&step=s1", {
      "GET /focus/sessions/active": [first, ok(activeSession())],
      "POST /focus/sessions": ok({ id: "f1" }),
    });
    await first.requested;
    expect(sent("GET", "/focus/sessions/active")).toHaveLength(1);
    first.release();
    expect(await screen.findByRole("button", { name: "Finish this step" })).toBeTruthy();
    expect(sent("POST", "/focus/sessions").map((r) => r.body)).toEqual([{ task_id: "t1", step_id: "s1" }]);
    expect(sent("GET", "/focus/sessions/active")).toHaveLength(2);
  });

  it("an older refresh that answers after a newer one does not undo it", async () => {
    const afterPause = held(ok(activeSession({ status: "paused", remaining: 1198 })));
    const { sent } = mount("/focus", {
      "GET /focus/sessions/active": [ok(activeSession({ remaining: 1200 })), afterPause, ok(activeSession({ remaining: 300 }))],
      "POST /focus/sessions/f1/pause": ok({}),
      "POST /focus/stuck": ok({}),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Pause" }));
    await afterPause.requested;
    fireEvent.click(screen.getByRole("button", { name: "Stuck" }));
    fireEvent.click(screen.getByRole("button", { name: "Keep trying (5 more minutes)" }));
    // The held load is asked again after the stuck choice, and the choice asks for the round itself.
    await waitFor(() => expect(sent("GET", "/focus/sessions/active").length).toBeGreaterThanOrEqual(3));
    await waitFor(() => expect(ringTime()).toMatch(/^0[45]:/));
    afterPause.release();
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Resume" })).toBeNull();
    expect(ringTime()).toMatch(/^0[45]:/);
  });

  it("leaving asks to pause only while the round runs", async () => {
    const paused = mount("/focus", { "GET /focus/sessions/active": ok(activeSession({ status: "paused" })) });
    fireEvent.click(await screen.findByRole("button", { name: "Leave focus mode" }));
    expect(paused.calls).toContainEqual(["push", "/today"]);
    expect(screen.queryByRole("dialog")).toBeNull();
    cleanup();

    const running = mount("/focus", {
      "GET /focus/sessions/active": ok(activeSession()),
      "POST /focus/sessions/f1/pause": [{ status: 500, body: {} }, ok({})],
    });
    fireEvent.click(await screen.findByRole("button", { name: "Leave focus mode" }));
    await screen.findByRole("dialog", { name: "Pause this focus session before leaving?" });
    fireEvent.click(screen.getByRole("button", { name: "Pause and leave" }));
    await waitFor(() => expect(running.sent("POST", "/focus/sessions/f1/pause")).toHaveLength(1));
    expect(await screen.findByRole("button", { name: "Pause and leave" })).toBeTruthy();
    expect(running.calls).not.toContainEqual(["push", "/today"]);
    pressLater();
    fireEvent.click(screen.getByRole("button", { name: "Pause and leave" }));
    await waitFor(() => expect(running.calls).toContainEqual(["push", "/today"]));
  });

  it.each([
    ["retry", "Keep trying (5 more minutes)", null],
    ["pause_reschedule", "Pause and come back later", "/today"],
    ["break_down", "This is too hard, break it down", "/task/t1"],
  ])("stuck: %s is sent with the session's ids and then closes the menu", async (action, label, destination) => {
    const { sent, calls } = mount("/focus", { "GET /focus/sessions/active": ok(activeSession()), "POST /focus/stuck": ok({}) });
    fireEvent.click(await screen.findByRole("button", { name: "Stuck" }));
    fireEvent.click(screen.getByRole("button", { name: label }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Getting stuck is normal." })).toBeNull());
    expect(sent("POST", "/focus/stuck").map((r) => r.body)).toEqual([{ focus_session_id: "f1", action, task_id: "t1", step_id: "s1" }]);
    if (destination) expect(calls).toContainEqual(["push", destination]);
  });

  it("stuck: breaking down a session without a task stays on the page; a failure keeps the menu open", async () => {
    const { calls } = mount("/focus", {
      "GET /focus/sessions/active": ok(activeSession({ task: null, step: null })),
      "POST /focus/stuck": [ok({}), { status: 500, body: {} }],
    });
    fireEvent.click(await screen.findByRole("button", { name: "Stuck" }));
    fireEvent.click(screen.getByRole("button", { name: "This is too hard, break it down" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Getting stuck is normal." })).toBeNull());
    expect(calls.filter(([kind]) => kind === "push")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Stuck" }));
    fireEvent.click(screen.getByRole("button", { name: "Set a custom timer" }));
    await waitFor(() => expect(console.error).toHaveBeenCalledWith("Failed to handle stuck:", expect.anything()));
    expect(screen.getByRole("dialog", { name: "Getting stuck is normal." })).toBeTruthy();
  });

  it("the distraction pad sends trimmed text without a session id when none is running, and keeps a failed one for a retry", async () => {
    const { sent } = mount("/focus?task=t1&step=s1&entry=today-task", {
      "GET /focus/sessions/active": ok(null),
      "POST /focus/distractions": [ok({}), { status: 500, body: {} }, ok({})],
    });
    fireEvent.click(await screen.findByRole("button", { name: /Capture distraction/ }));
    const field = screen.getByPlaceholderText("Write it down, then let it go...");
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.queryByPlaceholderText("Write it down, then let it go...")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: /Capture distraction/ }));
    fireEvent.change(screen.getByPlaceholderText("Write it down, then let it go..."), { target: { value: "draft" } });
    fireEvent.keyDown(screen.getByPlaceholderText("Write it down, then let it go..."), { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: /Capture distraction/ }));
    expect((screen.getByPlaceholderText("Write it down, then let it go...") as HTMLInputElement).value).toBe("");

    fireEvent.change(screen.getByPlaceholderText("Write it down, then let it go..."), { target: { value: "  buy stamps  " } });
    fireEvent.click(screen.getByRole("button", { name: "Saved, back to focus" }));
    await waitFor(() => expect(sent("POST", "/focus/distractions")).toHaveLength(1));
    expect(sent("POST", "/focus/distractions")[0].body).toEqual({ content: "buy stamps" });

    fireEvent.click(screen.getByRole("button", { name: /Capture distraction/ }));
    fireEvent.change(screen.getByPlaceholderText("Write it down, then let it go..."), { target: { value: "call Sam" } });
    fireEvent.keyDown(screen.getByPlaceholderText("Write it down, then let it go..."), { key: "Enter" });
    expect(await screen.findByText("Your note wasn't saved")).toBeTruthy();
    expect(screen.getByText("call Sam")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(sent("POST", "/focus/distractions")).toHaveLength(3));
    expect(sent("POST", "/focus/distractions")[2].body).toEqual({ content: "call Sam" });
  });
});

// Loads of the round against the page's own changes, released by the test in each order of arrival.
describe("FocusView: loads against changes", { timeout: 30_000 }, () => {
  setUpPageTests();

  const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

  // The load after the pause is on its way when the stuck choice is sent: whichever answers first, the
  // load's copy may be older than the choice, so it is not shown but asked again after it.
  it.each([
    ["the change answers first", ["stuck", "load"], 3, "Pause"],
    ["the load answers first", ["load", "stuck"], 3, "Pause"],
  ])("%s", async (_, releases, loads, button) => {
    const afterPause = held(ok(activeSession({ status: "paused", remaining: 1198 })));
    const stuck = held(ok({}));
    const { sent } = mount("/focus", {
      "GET /focus/sessions/active": [ok(activeSession({ remaining: 1200 })), afterPause, ok(activeSession({ remaining: 300 }))],
      "POST /focus/sessions/f1/pause": ok({}),
      "POST /focus/stuck": stuck,
    });
    fireEvent.click(await screen.findByRole("button", { name: "Pause" }));
    await afterPause.requested;
    fireEvent.click(screen.getByRole("button", { name: "Stuck" }));
    fireEvent.click(screen.getByRole("button", { name: "Set a custom timer" }));
    await stuck.requested;
    for (const which of releases) {
      await act(async () => (which === "stuck" ? stuck : afterPause).release());
      await settle();
    }
    await waitFor(() => expect(sent("GET", "/focus/sessions/active")).toHaveLength(loads));
    await settle();
    expect(sent("GET", "/focus/sessions/active")).toHaveLength(loads);
    expect(await screen.findByRole("button", { name: button, hidden: true })).toBeTruthy();
  });

  it("a load that takes the round away while a thought is being written down keeps the pad and its text", async () => {
    const afterPause = held(ok(null));
    mount("/focus", {
      "GET /focus/sessions/active": [ok(activeSession()), afterPause],
      "POST /focus/sessions/f1/pause": ok({}),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Pause" }));
    await afterPause.requested;
    fireEvent.click(screen.getByRole("button", { name: /Capture distraction/ }));
    const field = () => screen.getByPlaceholderText("Write it down, then let it go...") as HTMLInputElement;
    fireEvent.change(field(), { target: { value: "call Sam" } });
    await act(async () => afterPause.release());
    expect(await screen.findByText("Start focusing")).toBeTruthy();
    expect(field().value).toBe("call Sam");
    expect(document.activeElement).toBe(field());
  });
});

// The automatic start runs once per visit: a Pause or Resume whose reply is still on its way when the
// step is finished is followed by a load that finds no round, and that never starts a new one (strict
// mode, as every page test).
describe("FocusView: the automatic start after a late change", { timeout: 30_000 }, () => {
  setUpPageTests();
  const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  const done = ok({ task_completed: false, celebration_message: null, next_step_id: "s2", next_step_title: "Draft" });

  it.each([
    ["a held Pause", "pause", [ok(activeSession())]],
    ["a held Resume", "resume", [ok(activeSession({ status: "paused" }))]],
  ] as const)("finishing the step during %s starts no new round", async (_name, change, first) => {
    const reply = held(ok({}));
    const path = `/focus/sessions/f1/${change}`;
    // At mount a paused round is resumed by itself (this visit's automatic start), then paused by hand.
    const loads = change === "resume" ? [ok(activeSession()), ok(activeSession({ status: "paused" }))] : [];
    const { sent } = mount("/focus?task=t1&step=s1", {
      "GET /focus/sessions/active": [...first, ...loads, ok(null)],
      "POST /focus/sessions/f1/pause": change === "pause" ? reply : ok({}),
      "POST /focus/sessions/f1/resume": change === "resume" ? [ok({}), reply] : ok({}),
      "POST /focus/steps/complete": done,
      "POST /focus/sessions": ok({ id: "f2" }),
    });
    if (change === "resume") {
      fireEvent.click(await screen.findByRole("button", { name: "Pause" }));
      await waitFor(() => expect(sent("POST", "/focus/sessions/f1/resume")).toHaveLength(1));
      // Pause and Resume are one button: its next press comes after the double-click time.
      pressLater();
    }
    const press = await screen.findByRole("button", { name: change === "pause" ? "Pause" : "Resume" });
    fireEvent.click(press);
    fireEvent.click(press);
    await reply.requested;
    fireEvent.click(screen.getByRole("button", { name: "Finish this step" }));
    await settle();
    reply.release();
    expect(await screen.findByText("This step is complete")).toBeTruthy();
    await waitFor(() => expect(sent("GET", "/focus/sessions/active").at(-1)).toBeTruthy());
    for (let i = 0; i < 5; i++) await settle();
    expect(sent("POST", "/focus/steps/complete")).toHaveLength(1);
    expect(sent("POST", path)).toHaveLength(change === "resume" ? 2 : 1);
    expect(sent("POST", "/focus/sessions")).toEqual([]);
    expect(screen.getByText("This step is complete")).toBeTruthy();
  });
});
