// @vitest-environment jsdom
// The local agent section against a fake shell bridge, in strict mode: its status load is keyed, so of
// two reloads the newer one's answer stays whichever arrives last, and every action that fails says so
// in one toast with the failure's text.
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocalAgentSection } from "@/components/local-runtime/LocalAgentSection";
import { localAgentStatus, ok, renderPage, serviceFetch } from "@/test/harness";
import { dismiss } from "@/components/ui/toast-store";

type Reply = { resolve: (value: unknown) => void; reject: (error: unknown) => void };
const status = localAgentStatus;

let statusCalls: Reply[];
let failing: Record<string, Error>;
let service: ReturnType<typeof serviceFetch>;

beforeEach(() => {
  statusCalls = [];
  failing = {};
  service = serviceFetch({ "POST /devices/pair": ok({ device: { id: "dev-1", name: "Ada's laptop", platform: "linux" }, device_token: "tok" }) });
  vi.stubGlobal("fetch", service.fetcher);
  (window as unknown as Record<string, unknown>).__LARKSPAN_INTERNALS__ = {
    invoke: (cmd: string) => {
      if (failing[cmd]) return Promise.reject(failing[cmd]);
      if (cmd === "get_local_agent_status") return new Promise((resolve, reject) => statusCalls.push({ resolve, reject }));
      if (cmd === "list_local_skills") return Promise.resolve([]);
      return Promise.resolve(null);
    },
  };
});

afterEach(() => {
  cleanup();
  dismiss();
  vi.unstubAllGlobals();
  delete (window as unknown as Record<string, unknown>).__LARKSPAN_INTERNALS__;
});

// Mounts the section and answers its first load (and strict mode's rehearsal of it) with the status.
async function mounted(running: boolean) {
  renderPage(<LocalAgentSection />, { withAuth: false });
  await waitFor(() => expect(statusCalls.length).toBeGreaterThan(0));
  await act(async () => statusCalls.splice(0).forEach((call) => call.resolve(status(running))));
  await screen.findByTestId("local-agent-section");
}

const daemonLabel = () => screen.getByTestId("daemon-label").textContent;

describe("the local agent section", { timeout: 60_000 }, () => {
  it.each([
    ["the older reload answers last", [1, 0]],
    ["the older reload answers first", [0, 1]],
  ])("shows the newer of two reloads' status when %s", async (_, order) => {
    await mounted(false);
    fireEvent.click(screen.getByRole("button", { name: "Refresh status" }));
    await waitFor(() => expect(statusCalls).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Refresh status" }));
    await waitFor(() => expect(statusCalls).toHaveLength(2));
    const answers = [status(false), status(true)];
    for (const index of order) await act(async () => statusCalls[index].resolve(answers[index]));
    await waitFor(() => expect(daemonLabel()).toBe("Daemon running"));
    expect(screen.getByText(/4100/)).toBeTruthy();
  });

  it.each<[string, string, string, string]>([
    ["sync", "sync_local_capabilities", "Sync capabilities", "That did not work"],
    ["start", "start_local_agent_service", "Start daemon", "That did not work"],
  ])("says a failed %s in one toast with its text", async (_, command, button, title) => {
    await mounted(false);
    failing[command] = new Error("agentd_connect_failed: connection refused");
    fireEvent.click(screen.getByRole("button", { name: button }));
    const toast = await screen.findByText(title);
    expect(toast.closest("li")?.textContent).toContain("agentd_connect_failed: connection refused");
    expect(screen.getAllByText(title)).toHaveLength(1);
    await waitFor(() => expect(screen.getByRole("button", { name: button }).hasAttribute("disabled")).toBe(false));
  });

  it("reloads before it says a failed stop, and shows the daemon as the reload found it", async () => {
    await mounted(true);
    failing.stop_local_agent_service = new Error("stop_refused");
    fireEvent.click(screen.getByRole("button", { name: "Stop daemon" }));
    await waitFor(() => expect(statusCalls).toHaveLength(1));
    expect(screen.queryByText("That did not work")).toBeNull();
    await act(async () => statusCalls[0].resolve(status(true)));
    const toast = await screen.findByText("That did not work");
    expect(toast.closest("li")?.textContent).toContain("stop_refused");
    expect(daemonLabel()).toBe("Daemon running");
  });

  // Start, Pair and every other action reload the status; the name the user is typing is theirs until it
  // is saved, whether it was typed before the reload was asked or while its answer was held.
  it.each([
    ["typed before the reload was asked", "before"],
    ["typed while the reload's answer is held", "during"],
  ] as const)("a reload keeps the device name %s, and Pair uses it", async (_name, when) => {
    await mounted(false);
    const nameInput = () => screen.getByTestId("device-name-input") as HTMLInputElement;
    expect(nameInput().value).toBe("This linux Device");
    const type = () => fireEvent.change(nameInput(), { target: { value: "Ada's laptop" } });
    if (when === "before") type();
    fireEvent.click(screen.getByRole("button", { name: "Start daemon" }));
    await waitFor(() => expect(statusCalls).toHaveLength(1));
    if (when === "during") type();
    await act(async () => statusCalls[0].resolve(status(true)));
    await waitFor(() => expect(daemonLabel()).toBe("Daemon running"));
    expect(nameInput().value).toBe("Ada's laptop");

    fireEvent.click(screen.getByTestId("pair-device"));
    await waitFor(() => expect(statusCalls).toHaveLength(2));
    const device = { configured: false, name: "", fingerprint: "fp", fingerprintVersion: "v1" };
    await act(async () => statusCalls[1].resolve({ ...status(true), device }));
    await waitFor(() => expect(statusCalls).toHaveLength(3));
    expect(service.requests.filter((r) => r.path === "/devices/pair").map((r) => (r.body as { name: string }).name)).toEqual(["Ada's laptop"]);
    const paired = { ...device, configured: true, deviceId: "dev-1", name: "Ada's laptop" };
    await act(async () => statusCalls[2].resolve({ ...status(true), device_configured: true, device: paired }));
    await screen.findByText("Computer paired");
    expect(nameInput().value).toBe("Ada's laptop");
  });
});
