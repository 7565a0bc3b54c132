// @vitest-environment jsdom
// Panels of the local-runtime page against a fake shell bridge: the recommended skills search again
// once the daemon runs, the process session shows every byte of output once when the process ends
// while a poll is under way, and the MCP workbench keeps a late call's reply off the tool chosen meanwhile.
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { NextIntlClientProvider } from "next-intl";
import { afterEach, describe, expect, it } from "vitest";
import { LocalMcpWorkbench } from "@/components/local-runtime/McpWorkbench";
import { LocalRecommendedSkillsPanel } from "@/components/local-runtime/RecommendedSkillsPanel";
import { useLocalProcessSession } from "@/components/local-runtime/useLocalProcessSession";
import { useToast } from "@/components/ui/toast-store";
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
    expect(result.current.error).toBe(held === "fails" ? "poll failed" : null);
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
      <NextIntlClientProvider locale="en-US" messages={enUS} timeZone="UTC">
        <LocalMcpWorkbench daemonRunning />
      </NextIntlClientProvider>,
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
