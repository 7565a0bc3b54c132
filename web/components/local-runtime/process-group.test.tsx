// @vitest-environment jsdom
// A process that ended but left members of its group running (a script that exited and left `sleep &`
// behind): the workbench and the process list say so, keep showing the group's late output, and offer
// the stop that ends the group, sent once for two presses.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { NextIntlClientProvider } from "next-intl";
import { afterEach, describe, expect, it } from "vitest";
import { LocalActiveProcessesPanel } from "@/components/local-runtime/ActiveProcessesPanel";
import { LocalCommandWorkbench } from "@/components/local-runtime/CommandWorkbench";
import { type LocalProcessSession, useLocalProcessSession } from "@/components/local-runtime/useLocalProcessSession";
import enUS from "@/messages/en-US.json";

const NOTE = enUS.LocalRuntime.commandWorkbench.labels.groupRunning;
// The follower's pause between two looks at a group is 700 ms; a few of them may pass on a busy machine.
const SLOW = { timeout: 8000 };

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
const installBridge = (invoke: Invoke) => {
  (window as unknown as Record<string, unknown>).__LARKSPAN_INTERNALS__ = { invoke };
};

afterEach(() => {
  cleanup();
  delete (window as unknown as Record<string, unknown>).__LARKSPAN_INTERNALS__;
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

// A daemon with one process "proc-1" whose direct child ends when the test says, while its group runs
// on until it is stopped. Every call is recorded with its arguments.
function fakeDaemon({ childRunning }: { childRunning: boolean }) {
  const state = { log: "first\n", childRunning, groupRunning: true };
  const calls: Array<[string, Record<string, unknown>]> = [];
  const waited = deferred<void>();
  const stopAnswer = deferred<void>();
  const status = () => (state.childRunning ? "running" : "completed");
  const record = () => ({
    id: "proc-1",
    run_kind: "command",
    summary: "sh -c 'sleep 612 &'",
    command: "sh",
    pid: 4242,
    status: status(),
    exit_code: state.childRunning ? null : 0,
    combined_output: state.log,
    combined_bytes: state.log.length,
    stdout: "",
    stderr: "",
    started_at: "2026-12-17T16:00:00.000Z",
    group_running: !state.childRunning && state.groupRunning,
  });
  const slice = (from: number) => ({
    offset: from,
    next_offset: state.log.length,
    content: state.log.slice(from),
    total_bytes: state.log.length,
    has_more: state.childRunning || state.groupRunning,
    status: status(),
    exit_code: state.childRunning ? null : 0,
  });
  installBridge(async (cmd, args) => {
    calls.push([cmd, args]);
    switch (cmd) {
      case "start_local_process":
      case "get_local_process":
      case "stop_local_process":
        if (cmd === "stop_local_process") {
          await stopAnswer.promise;
          state.groupRunning = false;
        }
        return record();
      case "list_local_processes":
        return [
          { ...record(), id: "proc-0", summary: "echo done", group_running: false, status: "completed", started_at: "2026-12-17T17:00:00.000Z" },
          record(),
        ];
      case "wait_local_process":
        await waited.promise;
        return { ok: true, status: "completed", process_id: "proc-1", exit_code: 0, combined_output: state.log, combined_bytes: state.log.length };
      case "poll_local_process_output":
      case "read_local_process_log":
        return slice(Number(args.cursor ?? args.offset ?? 0));
      default:
        throw new Error(`unexpected ${cmd}`);
    }
  });
  return {
    state,
    calls,
    named: (name: string) => calls.filter(([cmd]) => cmd === name),
    endChild: () => {
      state.childRunning = false;
      waited.resolve();
    },
    answerStop: () => stopAnswer.resolve(),
  };
}

function renderWorkbench() {
  const handle: { session: LocalProcessSession | null } = { session: null };
  function Harness() {
    const session = useLocalProcessSession({ retryDelaysMs: [0, 0, 0] });
    handle.session = session;
    return <LocalCommandWorkbench daemonRunning session={session} />;
  }
  render(
    <NextIntlClientProvider locale="en-US" messages={enUS} timeZone="UTC">
      <Harness />
    </NextIntlClientProvider>,
  );
  return () => handle.session!;
}

describe("command workbench, a process whose group outlives it", () => {
  it.each(["started here and ends while followed", "already ended when attached to"])("%s", async (how) => {
    const attaching = how.startsWith("already");
    const daemon = fakeDaemon({ childRunning: !attaching });
    const session = renderWorkbench();
    const stop = () => screen.getByRole("button", { name: enUS.LocalRuntime.commandWorkbench.buttons.stop });
    await act(async () => {
      if (attaching) await session().attachToProcess("proc-1");
      else await session().startCommand({ command: "sh" });
    });
    if (!attaching) {
      await waitFor(() => expect(daemon.named("poll_local_process_output").length).toBeGreaterThan(0));
      expect(screen.queryByTestId("session-group-running")).toBe(null);
      await act(async () => daemon.endChild());
    }

    // Ended, and the group still runs: said so, still followed, and the stop still offered.
    await waitFor(() => expect(screen.getByTestId("session-group-running").textContent).toBe(NOTE), SLOW);
    expect(session().activeStatus).toBe("completed");
    expect(screen.getByTestId("live-output-state").textContent).toBe(enUS.LocalRuntime.commandWorkbench.liveOutputState.polling);
    expect(stop()).toHaveProperty("disabled", false);

    // What the group writes after the end shows.
    daemon.state.log += "late from the background\n";
    await waitFor(() => expect(screen.getByTestId("command-output").textContent).toBe("first\nlate from the background\n"), SLOW);

    // Two presses before the answer send one stop, for the ended process.
    fireEvent.click(stop());
    fireEvent.click(stop());
    const getsAtStop = daemon.named("get_local_process").length;
    await act(async () => daemon.answerStop());
    await waitFor(() => expect(screen.queryByTestId("session-group-running")).toBe(null), SLOW);
    expect(daemon.named("stop_local_process")).toEqual([["stop_local_process", { processId: "proc-1", signal: "SIGTERM" }]]);
    expect(stop()).toHaveProperty("disabled", true);
    expect(session().activeStatus).toBe("completed");

    // Once the group is gone and its log read, nothing more is asked.
    await waitFor(() => expect(daemon.named("get_local_process").length).toBeGreaterThan(getsAtStop), SLOW);
    await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
    const asked = daemon.calls.length;
    await act(async () => new Promise((resolve) => setTimeout(resolve, 1000)));
    expect(daemon.calls).toHaveLength(asked);
  });

  it("asks no further when the process it ran left nothing behind", async () => {
    const daemon = fakeDaemon({ childRunning: true });
    daemon.state.groupRunning = false;
    const session = renderWorkbench();
    await act(async () => {
      await session().startCommand({ command: "sh" });
    });
    await act(async () => daemon.endChild());
    await waitFor(() => expect(session().result?.status).toBe("completed"));
    await waitFor(() => expect(daemon.named("get_local_process")).toHaveLength(1));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 1000)));
    expect(daemon.named("get_local_process")).toHaveLength(1);
    expect(screen.queryByTestId("session-group-running")).toBe(null);
    expect(session().canStopAttached).toBe(false);
  });
});

describe("process list, a process whose group outlives it", () => {
  it("lists it with the running ones, says so, and sends one stop for two presses", async () => {
    const daemon = fakeDaemon({ childRunning: false });
    render(
      <NextIntlClientProvider locale="en-US" messages={enUS} timeZone="UTC">
        <LocalActiveProcessesPanel daemonRunning onAttachProcess={async () => undefined} />
      </NextIntlClientProvider>,
    );
    const t = enUS.LocalRuntime.activeProcesses;
    await waitFor(() => expect(screen.getAllByTestId("process-entry")).toHaveLength(2));
    // The newer, plainly completed process comes after the one whose group still runs.
    const [group, plain] = screen.getAllByTestId("process-entry");
    expect(within(group).getByTestId("process-group-running").textContent).toBe(t.labels.groupRunning);
    expect(within(group).getByRole("button", { name: t.buttons.attach })).toBeTruthy();
    expect(within(plain).queryByTestId("process-group-running")).toBe(null);
    expect(within(plain).queryByRole("button", { name: t.buttons.stop })).toBe(null);

    const stop = within(group).getByRole("button", { name: t.buttons.stop });
    fireEvent.click(stop);
    fireEvent.click(stop);
    await act(async () => daemon.answerStop());
    await waitFor(() => expect(screen.queryByTestId("process-group-running")).toBe(null));
    expect(daemon.named("stop_local_process")).toEqual([["stop_local_process", { processId: "proc-1", signal: "SIGTERM" }]]);
    for (const entry of screen.getAllByTestId("process-entry")) expect(within(entry).queryByRole("button", { name: t.buttons.stop })).toBe(null);
  });
});
