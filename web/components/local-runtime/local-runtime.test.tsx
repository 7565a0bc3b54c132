// @vitest-environment jsdom
// Panels of the local-runtime page against a fake shell bridge: the recommended skills search again
// once the daemon runs, the process session shows every byte of output once when the process ends
// while a poll is under way, and the MCP workbench keeps a late call's reply off the tool chosen meanwhile.
// A process that ended but left members of its group running (a script that exited and left `sleep &`
// behind): the workbench and the process list say so, keep showing the group's late output, and offer
// the stop that ends the group, sent once for two presses.
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { NextIntlClientProvider } from "next-intl";
import { afterEach, describe, expect, it } from "vitest";
import { LocalActiveProcessesPanel } from "@/components/local-runtime/ActiveProcessesPanel";
import { LocalCommandWorkbench } from "@/components/local-runtime/CommandWorkbench";
import { LocalMcpWorkbench } from "@/components/local-runtime/McpWorkbench";
import { LocalRecommendedSkillsPanel } from "@/components/local-runtime/RecommendedSkillsPanel";
import { type LocalProcessSession, useLocalProcessSession } from "@/components/local-runtime/useLocalProcessSession";
import { useToast } from "@/components/ui/toast-store";
import { RequestsProvider } from "@/lib/requests/provider";
import enUS from "@/messages/en-US.json";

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
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("recommended skills", () => {
  const CONNECT_FAILED = "agentd_connect_failed:connection refused";
  const candidate = (query: string) => ({ slug: query.replace(/ /g, "-"), displayName: `${query} skill`, summary: "", score: 1 });

  function renderPanel(packs: string[]) {
    const panel = (list: string[]) => (
      <RequestsProvider>
        <NextIntlClientProvider locale="en-US" messages={enUS} timeZone="UTC">
          <LocalRecommendedSkillsPanel
            enabledCapabilityPacks={list}
            skills={[]}
            installDeps
            busy={false}
            managedPythonInstalled={false}
            onInstallDepsChange={() => undefined}
            onInstallSkill={async () => undefined}
            onSetupPython={async () => undefined}
          />
        </NextIntlClientProvider>
      </RequestsProvider>
    );
    const view = render(panel(packs));
    return { rerender: (list: string[]) => view.rerender(panel(list)) };
  }

  it("searches again when the page hands over the same packs after the daemon started", async () => {
    let daemonRunning = false;
    const queries: string[] = [];
    installBridge(async (cmd, args) => {
      const { method, params } = args as { method: string; params: { query: string } };
      expect([cmd, method]).toEqual(["invoke_local_agent_rpc", "search_clawhub_skills"]);
      queries.push(params.query);
      if (!daemonRunning) throw CONNECT_FAILED;
      return { results: [candidate(params.query)] };
    });
    const panel = renderPanel(["office_bridge"]);
    await waitFor(() => expect(screen.getAllByText(CONNECT_FAILED)).toHaveLength(3));
    // Strict mode mounts twice: the rehearsal's searches are asked too, and their outcomes dropped.
    const firstRound = queries.splice(0);
    expect(new Set(firstRound)).toEqual(new Set(["excel xlsx", "pdf", "word docx"]));

    daemonRunning = true;
    // The load after the start gives a new list with the same packs: each failed topic is asked once more.
    panel.rerender(["office_bridge"]);
    await waitFor(() => expect(screen.getByText(/word docx skill/)).toBeTruthy());
    expect(screen.queryByText(CONNECT_FAILED)).toBeNull();
    expect(queries.sort()).toEqual(["excel xlsx", "pdf", "word docx"]);
  });

  it("keeps a newer search's outcome when an older one answers last", async () => {
    const first = deferred<unknown>();
    let round = 1;
    installBridge(async (_cmd, args) => {
      const { params } = args as { params: { query: string } };
      // The first round (the mount and strict mode's rehearsal of it) hangs on one topic and fails the
      // others; the second answers at once.
      if (round === 1) return params.query === "word docx" ? first.promise : Promise.reject(new Error(CONNECT_FAILED));
      return { results: [candidate(params.query)] };
    });
    const panel = renderPanel(["office_bridge"]);
    await waitFor(() => expect(screen.getAllByText(CONNECT_FAILED)).toHaveLength(2));
    round = 2;
    panel.rerender(["office_bridge"]);
    await waitFor(() => expect(screen.getByText(/word docx skill/)).toBeTruthy());
    await act(async () => first.reject(new Error(CONNECT_FAILED)));
    expect(screen.getByText(/word docx skill/)).toBeTruthy();
    expect(screen.queryByText(CONNECT_FAILED)).toBeNull();
  });
});

describe("process session", () => {
  const OUTPUT = "line-1\nline-2\nline-3\n";
  const PROCESS = { id: "proc-1", status: "running", run_kind: "command", combined_bytes: 0, combined_output: "", stdout: "", stderr: "" };

  // How the poll that is under way when the process ends answers: with the log as it is when it is
  // released, with the first line only, with a failure; or no poll is under way then.
  const CASES: Array<[string, "whole" | "first-line" | "fails" | "none"]> = [
    ["the poll under way carries the whole output", "whole"],
    ["the poll under way carries part of it and the drain the rest", "first-line"],
    ["the poll under way fails and the drain reads it all", "fails"],
    ["no poll is under way when the process ends", "none"],
  ];

  it.each(CASES)("%s: each byte shows once", async (_name, held) => {
    let log = "";
    let running = true;
    const heldPoll = deferred<void>();
    let polls = 0;
    const slice = (from: number, upTo = log.length) => ({
      offset: from,
      next_offset: upTo,
      content: log.slice(from, upTo),
      total_bytes: log.length,
      has_more: upTo < log.length || running,
      status: running ? "running" : "completed",
    });
    const waited = deferred<unknown>();
    installBridge(async (cmd, args) => {
      const { cursor = 0 } = args as { cursor?: number };
      switch (cmd) {
        case "start_local_process":
          return PROCESS;
        case "wait_local_process":
          return waited.promise;
        case "poll_local_process_output": {
          polls += 1;
          if (polls > 1 || held === "none") return slice(cursor);
          await heldPoll.promise;
          if (held === "fails") throw new Error("poll failed");
          return held === "first-line" ? slice(cursor, "line-1\n".length) : slice(cursor);
        }
        default:
          throw new Error(`unexpected ${cmd}`);
      }
    });
    const { result } = renderHook(() => useLocalProcessSession());
    await act(async () => {
      await result.current.startCommand({ command: "sh" });
    });
    await waitFor(() => expect(polls).toBe(1));
    log = OUTPUT;
    running = false;
    await act(async () => {
      waited.resolve({ ok: true, status: "completed", process_id: "proc-1", combined_output: OUTPUT, combined_bytes: OUTPUT.length });
    });
    // With a poll held, the drain waits for it rather than reading from the same cursor.
    await act(async () => heldPoll.resolve());
    await waitFor(() => expect(result.current.activeStatus).toBe("completed"));
    expect(result.current.output).toBe(OUTPUT);
    // A failed poll is tried again; once the drain has read it all, its failure is no longer shown.
    expect(result.current.error).toBe(null);
  });
});

describe("process session while its daemon is replaced", () => {
  const LOST = "agentd_request_read_failed:the daemon was replaced before it answered";
  const PROCESS = { id: "proc-1", status: "running", run_kind: "command", combined_bytes: 0, combined_output: "", stdout: "", stderr: "" };
  // The log is "done\n" once the process has ended; a slice starts at the cursor asked for.
  const LOG = "done\n";
  const slice = (status: string) => ({ status, total_bytes: LOG.length, has_more: false, next_offset: LOG.length });
  const ended = (status: string) => ({ ok: status === "completed", status, process_id: "proc-1", combined_output: "", combined_bytes: 0 });

  // A bridge whose answers the test gives call by call: each call of a command takes the next entry of its
  // list (the last one repeats); an entry is a value, a thrown text, or a held reply the test settles.
  type Entry = { value: unknown } | { fails: string } | ReturnType<typeof deferred<unknown>>;
  function scriptedBridge(script: Record<string, Entry[]>) {
    const calls: string[] = [];
    installBridge(async (cmd, args) => {
      calls.push(cmd);
      const list = script[cmd];
      if (!list) throw new Error(`unexpected ${cmd}`);
      const entry = list.length > 1 ? list.shift()! : list[0];
      if ("fails" in entry) throw entry.fails;
      const value = "promise" in entry ? await entry.promise : entry.value;
      if (cmd !== "poll_local_process_output") return value;
      const from = Number(args.cursor ?? 0);
      return { ...(value as object), offset: from, content: LOG.slice(from) };
    });
    return calls;
  }

  // The session as the page renders it, with every status it showed in order.
  function renderSession() {
    const shown: Array<string | null> = [];
    let settled = 0;
    const hook = renderHook(() => {
      const session = useLocalProcessSession({ onProcessSettled: () => void (settled += 1), retryDelaysMs: [0, 0, 0] });
      shown.push(session.activeStatus);
      return session;
    });
    return { ...hook, shown, settled: () => settled };
  }
  const runningAfterEnd = (shown: Array<string | null>) => {
    const end = shown.findIndex((status) => status !== null && status !== "running" && status !== "terminating");
    return end >= 0 && shown.slice(end).some((status) => status === "running");
  };

  it.each(["the poll", "the wait"])("follows a process whose poll failed to its end, %s answering first", async (first) => {
    const retried = deferred<unknown>();
    const waited = deferred<unknown>();
    const calls = scriptedBridge({
      start_local_process: [{ value: PROCESS }],
      poll_local_process_output: [{ fails: LOST }, retried],
      wait_local_process: [waited],
    });
    const session = renderSession();
    await act(async () => {
      await session.result.current.startCommand({ command: "sh" });
    });
    // The failure shows while the poll is tried again, and the process is still the running one.
    await waitFor(() => expect(session.result.current.error).toBe(LOST));
    await waitFor(() => expect(calls.filter((c) => c === "poll_local_process_output")).toHaveLength(2));
    expect(session.result.current.activeStatus).toBe("running");
    const answers = [
      () => retried.resolve(slice("completed")),
      () => waited.resolve({ ...ended("completed"), combined_output: LOG, combined_bytes: LOG.length }),
    ];
    if (first === "the wait") answers.reverse();
    for (const answer of answers) await act(async () => answer());
    await waitFor(() => expect(session.result.current.result?.status).toBe("completed"));
    expect(session.result.current.activeStatus).toBe("completed");
    expect(session.result.current.error).toBe(null);
    expect(session.result.current.output).toBe("done\n");
    expect(session.result.current.canStopAttached).toBe(false);
    expect(session.settled()).toBe(1);
    expect(runningAfterEnd(session.shown)).toBe(false);
  });

  it("says why the process ended as soon as a poll tells the end, before the wait's answer", async () => {
    const INTERRUPTED = "interrupted: the daemon stopped before the run ended";
    const waited = deferred<unknown>();
    scriptedBridge({
      start_local_process: [{ value: PROCESS }],
      poll_local_process_output: [
        { value: { ...slice("terminating"), has_more: true, error_message: INTERRUPTED } },
        { value: { ...slice("terminated"), signal: "SIGTERM", error_message: INTERRUPTED } },
      ],
      wait_local_process: [waited],
    });
    const session = renderSession();
    const reasons: Array<string | null> = [];
    await act(async () => {
      await session.result.current.startCommand({ command: "sh" });
    });
    // Not while it is still ending: the reason goes with the end.
    await waitFor(() => expect(session.result.current.activeStatus).toBe("terminating"));
    reasons.push(session.result.current.endReason);
    await waitFor(() => expect(session.result.current.activeStatus).toBe("terminated"), { timeout: 5000 });
    expect(session.result.current.result).toBe(null);
    reasons.push(session.result.current.endReason);
    await act(async () => waited.resolve({ ...ended("terminated"), signal: "SIGTERM", error_message: INTERRUPTED }));
    await waitFor(() => expect(session.result.current.result?.status).toBe("terminated"));
    reasons.push(session.result.current.endReason);
    expect(reasons).toEqual([null, INTERRUPTED, INTERRUPTED]);
  });

  it.each(["the process", "the poll"])("shows the real end of a process that ended while its daemon was away, %s answering first", async (first) => {
    const asked = deferred<unknown>();
    const polled = deferred<unknown>();
    const calls = scriptedBridge({
      start_local_process: [{ value: PROCESS }],
      poll_local_process_output: [{ fails: LOST }, polled, { value: slice("terminated") }],
      wait_local_process: [{ fails: LOST }],
      get_local_process: [asked],
    });
    const session = renderSession();
    await act(async () => {
      await session.result.current.startCommand({ command: "sh" });
    });
    await waitFor(() => expect(calls).toContain("get_local_process"));
    await waitFor(() => expect(calls.filter((c) => c === "poll_local_process_output")).toHaveLength(2));
    const answers = [() => asked.resolve({ ...PROCESS, status: "terminated", signal: "SIGTERM" }), () => polled.resolve(slice("terminated"))];
    if (first === "the poll") answers.reverse();
    for (const answer of answers) await act(async () => answer());
    await waitFor(() => expect(session.result.current.result?.status).toBe("terminated"));
    expect(session.result.current.signal).toBe("SIGTERM");
    expect(session.result.current.error).toBe(null);
    expect(session.settled()).toBe(1);
    expect(runningAfterEnd(session.shown)).toBe(false);
    // No wait is asked again for a process known to have ended.
    expect(calls.filter((c) => c === "wait_local_process")).toHaveLength(1);
  });

  it.each([
    ["every try fails", "agentd_connect_failed:Connection refused (os error 111)"],
    ["the daemon does not know the process", "process_not_found:proc-1"],
  ])("gives up with the failure shown and the process no longer running when %s", async (_name, failure) => {
    const calls = scriptedBridge({
      start_local_process: [{ value: PROCESS }],
      poll_local_process_output: [{ fails: failure }],
      wait_local_process: [{ fails: failure }],
      get_local_process: [{ fails: failure }],
    });
    const session = renderSession();
    await act(async () => {
      await session.result.current.startCommand({ command: "sh" });
    });
    await waitFor(() => expect(session.result.current.activeStatus).toBe("unknown"));
    expect(session.result.current.error).toBe(failure);
    expect(session.result.current.isAttachedBusy).toBe(false);
    expect(session.result.current.canStopAttached).toBe(false);
    expect(session.result.current.result).toBe(null);
    expect(session.settled()).toBe(0);
    const asked = calls.length;
    // Nothing is asked any more once the session gave up: a try left scheduled (after a pause of 0 ms
    // here) would have run by the next task.
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(calls).toHaveLength(asked);
    if (failure.startsWith("process_not_found")) expect(calls.filter((c) => c !== "start_local_process").length).toBeLessThanOrEqual(2);
  });

  it("keeps polling after a failed poll, the pauses growing, until the process ends", async () => {
    const waited = deferred<unknown>();
    const calls = scriptedBridge({
      start_local_process: [{ value: PROCESS }],
      poll_local_process_output: [{ fails: LOST }, { value: slice("running") }, { fails: LOST }, { value: slice("running") }],
      wait_local_process: [waited],
    });
    const session = renderSession();
    await act(async () => {
      await session.result.current.startCommand({ command: "sh" });
    });
    // Two failures, each tried again, and the polls go on after each success.
    await waitFor(() => expect(calls.filter((c) => c === "poll_local_process_output").length).toBeGreaterThanOrEqual(5), { timeout: 10_000 });
    expect(session.result.current.activeStatus).toBe("running");
    expect(session.result.current.error).toBe(null);
    await act(async () => waited.resolve({ ...ended("completed"), combined_output: LOG, combined_bytes: LOG.length }));
    await waitFor(() => expect(session.result.current.result?.status).toBe("completed"));
  });

  it("starts one process for two presses before the start's reply, and sends one stop for two presses", async () => {
    const started = deferred<unknown>();
    const stopped = deferred<unknown>();
    const calls = scriptedBridge({
      start_local_process: [started],
      poll_local_process_output: [{ value: slice("running") }],
      wait_local_process: [deferred<unknown>()],
      stop_local_process: [stopped],
    });
    const session = renderSession();
    let presses: Array<Promise<unknown>> = [];
    act(() => {
      presses = [session.result.current.startCommand({ command: "sh" }), session.result.current.startCommand({ command: "sh" })];
    });
    await act(async () => started.resolve(PROCESS));
    await act(async () => void (await Promise.all(presses)));
    expect(calls.filter((c) => c === "start_local_process")).toHaveLength(1);
    await waitFor(() => expect(session.result.current.canStopAttached).toBe(true));
    act(() => {
      presses = [session.result.current.stopAttachedProcess(), session.result.current.stopAttachedProcess()];
    });
    await act(async () => stopped.resolve({ ...PROCESS, status: "terminated" }));
    await act(async () => void (await Promise.all(presses)));
    expect(calls.filter((c) => c === "stop_local_process")).toHaveLength(1);
  });

  it.each(["the stop", "the wait"])("never shows a process running again after %s said it ended", async (which) => {
    const poll = deferred<unknown>();
    const waited = deferred<unknown>();
    scriptedBridge({
      start_local_process: [{ value: PROCESS }],
      poll_local_process_output: [poll, { value: slice("terminated") }],
      wait_local_process: [waited],
      stop_local_process: [{ value: { ...PROCESS, status: "terminated", signal: "SIGTERM" } }],
    });
    const session = renderSession();
    await act(async () => {
      await session.result.current.startCommand({ command: "sh" });
    });
    if (which === "the stop") {
      await act(async () => session.result.current.stopAttachedProcess());
      expect(session.result.current.activeStatus).toBe("terminated");
    } else {
      await act(async () => waited.resolve(ended("terminated")));
    }
    // A poll asked while it ran answers after the end was known.
    await act(async () => poll.resolve(slice("running")));
    if (which === "the stop") await act(async () => waited.resolve(ended("terminated")));
    await waitFor(() => expect(session.result.current.result?.status).toBe("terminated"));
    expect(runningAfterEnd(session.shown)).toBe(false);
  });
});

describe("MCP workbench", () => {
  const CATALOG = {
    servers: [
      {
        name: "notes",
        tool_count: 2,
        tools: [
          { name: "find", input_schema: { type: "object", properties: { query: { type: "string" } } } },
          { name: "add", input_schema: { type: "object", properties: { text: { type: "string" } } } },
        ],
      },
    ],
  };
  const args = () => screen.getByTestId<HTMLTextAreaElement>("mcp-arguments");
  const toolButton = (name: string) => screen.getAllByTestId("mcp-tool").find((b) => b.textContent?.includes(name))!;
  const renderWorkbench = () =>
    render(
      <RequestsProvider>
        <NextIntlClientProvider locale="en-US" messages={enUS} timeZone="UTC">
          <LocalMcpWorkbench daemonRunning />
        </NextIntlClientProvider>
      </RequestsProvider>,
    );

  it("does not show a call's reply as the result of the tool chosen while it ran, but toasts whose reply it was", async () => {
    const reply = deferred<unknown>();
    installBridge(async (_cmd, { method }) => (method === "get_mcp_catalog" ? CATALOG : reply.promise));
    const toasts = renderHook(() => useToast());
    renderWorkbench();
    await waitFor(() => expect(args().value).toContain('"query"'));
    await waitFor(() => expect(screen.getByTestId("mcp-invoke").hasAttribute("disabled")).toBe(false));
    fireEvent.change(args(), { target: { value: '{"query": "late"}' } });
    fireEvent.click(screen.getByTestId("mcp-invoke"));
    fireEvent.click(toolButton("add"));
    expect(args().value).toContain('"text"');
    await act(async () => reply.resolve({ content: [{ type: "text", text: "found late" }] }));
    expect(toasts.result.current.toasts[0]?.description).toBe("notes / find");
    expect(screen.queryByTestId("mcp-result")).toBeNull();
    expect(screen.getByText("No call yet.")).toBeTruthy();
    // Back on the tool that was called, the late reply is not shown either: that pair starts afresh.
    fireEvent.click(toolButton("find"));
    expect(screen.queryByTestId("mcp-result")).toBeNull();
  });
});

const NOTE = enUS.LocalRuntime.commandWorkbench.labels.groupRunning;
// The follower's pause between two looks at a group is 700 ms; a few of them may pass on a busy machine.
const SLOW = { timeout: 8000 };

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
    <RequestsProvider>
      <NextIntlClientProvider locale="en-US" messages={enUS} timeZone="UTC">
        <Harness />
      </NextIntlClientProvider>
    </RequestsProvider>,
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

  it("lets the group go, the failure shown, once the daemon cannot be asked about it any more", async () => {
    const FAILURE = "agentd_connect_failed:Connection refused (os error 111)";
    const daemon = fakeDaemon({ childRunning: false });
    const answer = (window as unknown as { __LARKSPAN_INTERNALS__: { invoke: Invoke } }).__LARKSPAN_INTERNALS__.invoke;
    let failing = false;
    let failed = 0;
    installBridge(async (cmd, args) => {
      if (!failing || cmd !== "get_local_process") return answer(cmd, args);
      failed += 1;
      throw FAILURE;
    });
    const session = renderWorkbench();
    await act(async () => {
      await session().attachToProcess("proc-1");
    });
    await waitFor(() => expect(screen.getByTestId("session-group-running")).toBeTruthy(), SLOW);
    failing = true;
    // Tried again after each pause of the budget (three here), then no longer shown as running.
    await waitFor(() => expect(screen.queryByTestId("session-group-running")).toBe(null), SLOW);
    expect(screen.getByTestId("session-error").textContent).toBe(FAILURE);
    expect(failed).toBe(4);
    expect(session().canStopAttached).toBe(false);
    expect(session().activeStatus).toBe("completed");
    const asked = daemon.calls.length;
    await act(async () => new Promise((resolve) => setTimeout(resolve, 1000)));
    expect(daemon.calls).toHaveLength(asked);
    expect(failed).toBe(4);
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
      <RequestsProvider>
        <NextIntlClientProvider locale="en-US" messages={enUS} timeZone="UTC">
          <LocalActiveProcessesPanel daemonRunning onAttachProcess={async () => undefined} />
        </NextIntlClientProvider>
      </RequestsProvider>,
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
