// The local-runtime page in the real window while its daemon misbehaves: stopped for a few seconds
// (so the program replaces it) and then continued, killed, or busy sending a 30 MB tool result. A
// process followed in the command workbench stays listed and stoppable, and the workbench shows how it
// really ended (one the killed daemon started, ended by the next daemon, too), never a stale "Running"
// nor "Unknown".
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { readTail } from "../../../agentd/lib/process-log.mjs";
import { isAlive } from "../../../agentd/test/support.mjs";
import { startService } from "../support/service.mjs";
import { fillControlled, registerOutsideWindow, signInThroughPage, startApp, waitFor } from "./harness.mjs";

const PAGE = "app://localhost/settings/local-runtime/";
const email = `faults-${Date.now()}@example.test`;
const password = "quiet-morning-7";
const FAULT_SERVER = join(import.meta.dirname, "..", "..", "..", "agentd", "test", "servers", "fault-server.mjs");
const HUGE_BYTES = 30 * 1024 * 1024;

describe("the local-runtime page while its daemon is stopped or killed", () => {
  let service;
  let app;
  const started = [];
  const text = (selector) => app.execute(`return document.querySelector(arguments[0])?.textContent ?? null`, selector);
  const waitText = (selector, pattern, timeout = 30000) =>
    waitFor(async () => pattern.test((await text(selector)) ?? "") && (await text(selector)), { what: `${selector} ~ ${pattern}`, timeout });
  const agentHome = () => join(app.home, "home", ".larkspan");
  const daemonPid = () => {
    try {
      return JSON.parse(readFileSync(join(agentHome(), "runtime.json"), "utf8")).pid ?? null;
    } catch {
      return null;
    }
  };
  // The workbench's badge: the status of the process it follows.
  const sessionStatus = () =>
    app.execute(`const panel = document.querySelector('[data-testid="command-workbench"]');
      const badges = panel ? [...panel.querySelectorAll("span")].filter((s) => /rounded-full/.test(s.className)) : [];
      return badges[0]?.textContent.trim() ?? null;`);
  // The entry of the process list for `id`: {status, stoppable} or null while it is not listed.
  const listed = (id) =>
    app.execute(
      `const entry = [...document.querySelectorAll('[data-testid="process-entry"]')].find((e) => e.textContent.includes(arguments[0]));
      if (!entry) return null;
      const stop = [...entry.querySelectorAll("button")].find((b) => b.textContent.trim() === "Stop");
      return { text: entry.textContent, stoppable: Boolean(stop && !stop.disabled) };`,
      id,
    );
  const clickInEntry = (id, label) =>
    waitFor(
      () =>
        app.execute(
          `const [id, label] = arguments;
          const entry = [...document.querySelectorAll('[data-testid="process-entry"]')].find((e) => e.textContent.includes(id));
          const button = entry && [...entry.querySelectorAll("button")].find((b) => b.textContent.trim() === label);
          if (!button || button.disabled) return false;
          button.click();
          return true;`,
          id,
          label,
        ),
      { what: `${label} on the listed process ${id}` },
    );
  const output = async () => (await text('[data-testid="command-output"]')) ?? "";

  before(async () => {
    service = await startService({ port: 5066 });
    await registerOutsideWindow(email, password, "Faults");
    app = await startApp();
    await signInThroughPage(app, email, password);
    await app.navigate(PAGE);
    await waitFor(() => app.execute(`return document.querySelector('[data-testid="daemon-start"]') !== null`), { what: "the local agent section" });
    await waitFor(
      () =>
        app.execute(`const button = document.querySelector('[data-testid="daemon-start"]');
          if (!button || button.disabled) return false;
          button.click();
          return true;`),
      { what: "the daemon's start button" },
    );
    await waitText('[data-testid="daemon-label"]', /^Daemon running$/);
    await waitFor(
      () =>
        app.execute(
          `const tab = document.querySelector('[data-testid="agent-tab-workbench"]'); tab?.click(); return tab?.getAttribute("aria-selected") === "true";`,
        ),
      {
        what: "the workbench tab",
      },
    );
    await app.execute(`window.__faultErrors = [];
      window.addEventListener("error", (e) => window.__faultErrors.push(String(e.message)));
      window.addEventListener("unhandledrejection", (e) => window.__faultErrors.push(String(e.reason && e.reason.message || e.reason)));`);
  });
  after(async () => {
    // A detached process outlives the daemon's stop: whatever the daemon still lists is ended here too.
    const left = app ? await app.invoke("list_local_processes").catch(() => null) : null;
    for (const process of left?.value ?? []) if (process.pid && ["running", "terminating"].includes(process.status)) started.push(process.pid);
    for (const pid of started) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
    // The daemon outlives the program by design; this test ends the one it left.
    const pid = app ? daemonPid() : null;
    if (app) await app.invoke("stop_local_agent_service").catch(() => undefined);
    if (pid) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
    await app?.stop();
    await service?.stop();
  });

  // Starts `script` from the workbench and waits until its first line shows: {id, pid}.
  const startFromWorkbench = async (script, firstLine) => {
    await fillControlled(app, '[data-testid="command-input"]', "sh");
    await fillControlled(app, '[data-testid="command-args"]', `-c "${script}"`);
    await waitFor(
      () => app.execute(`const b = document.querySelector('[data-testid="command-start"]'); if (!b || b.disabled) return false; b.click(); return true;`),
      {
        what: "the command's start button",
      },
    );
    await waitFor(async () => (await output()).includes(firstLine), { what: `"${firstLine}" in the workbench` });
    const id = (await text('[data-testid="session-process-id"]')).trim();
    const process = await app.invoke("get_local_process", { processId: id });
    assert.equal(process.ok, true, JSON.stringify(process));
    started.push(process.value.pid);
    return { id, pid: process.value.pid };
  };

  // The file's only pauses: how long the daemon stays stopped. Three seconds: the program replaces the
  // daemon, which hands its processes over when it resumes. One second: it resumes before the daemon
  // started in its place has named itself.
  for (const stallMs of [3000, 1000]) {
    it(`keeps a followed process listed and stoppable across a ${stallMs / 1000} s stop of the daemon, and shows its real end`, async () => {
      const { id, pid } = await startFromWorkbench("echo first-a; while :; do echo tick-a; sleep 0.2; done", "first-a");
      await waitFor(async () => (await sessionStatus()) === "Running", { what: "the workbench to show the process running" });
      await waitFor(async () => (await listed(id))?.stoppable, { what: "the process in the list" });
      const stalled = daemonPid();
      process.kill(stalled, "SIGSTOP");
      try {
        await new Promise((resolve) => setTimeout(resolve, stallMs));
      } finally {
        process.kill(stalled, "SIGCONT");
      }
      // Listed and stoppable, whichever daemon follows it now, and its output goes on in the workbench.
      const seen = await output();
      await waitFor(async () => (await output()) !== seen, { what: "output after the stall" });
      await waitFor(async () => (await listed(id))?.stoppable, { what: "the process listed and stoppable after the stall" });
      assert.equal(isAlive(pid), true, "the stall ended the process");
      await clickInEntry(id, "Stop");
      await waitFor(() => !isAlive(pid), { what: `the process ${pid} to end` });
      await waitFor(async () => (await sessionStatus()) === "Terminated", { what: "the workbench to show the real end" });
      await waitFor(async () => /Terminated/.test((await listed(id))?.text ?? ""), { what: "the list to show the end" });
      assert.deepEqual(await app.execute(`return window.__faultErrors`), []);
    });
  }

  it("keeps a printing detached process alive and followed when the daemon is killed, and shows its real end", async () => {
    const startedDetached = await app.invoke("start_local_process", {
      command: "sh",
      args: ["-c", "echo first-b; while :; do echo tick-b; sleep 0.2; done"],
      detached: true,
    });
    assert.equal(startedDetached.ok, true, JSON.stringify(startedDetached));
    const { id, pid } = startedDetached.value;
    started.push(pid);
    await clickInEntry(id, "Follow");
    await waitFor(async () => (await text('[data-testid="session-process-id"]'))?.trim() === id, { what: "the workbench to follow the detached process" });
    await waitFor(async () => (await output()).includes("first-b"), { what: "the detached process's output" });
    await waitFor(async () => (await sessionStatus()) === "Running", { what: "the workbench to show it running" });
    const killed = daemonPid();
    process.kill(killed, "SIGKILL");
    await waitFor(() => !isAlive(killed), { what: "the daemon to die" });
    assert.equal(isAlive(pid), true, "the detached process died with its daemon");
    // A daemon follows it again: its output reaches the workbench, and it stays listed and stoppable.
    const logged = () => readTail(join(agentHome(), "logs", "processes", id), "combined", 1).totalBytes;
    const after = logged();
    await waitFor(async () => daemonPid() !== killed && isAlive(daemonPid()), { what: "another daemon" });
    await waitFor(async () => (await app.invoke("poll_local_process_output", { processId: id, cursor: after })).value?.content.includes("tick-b"), {
      what: "the new daemon to read the process's output",
    });
    await waitFor(async () => (await listed(id))?.stoppable, { what: "the process listed and stoppable after the kill", timeout: 60000 });
    assert.equal(isAlive(pid), true);
    await waitFor(async () => (await sessionStatus()) === "Running", { what: "the workbench to follow it again", timeout: 60000 });
    await clickInEntry(id, "Stop");
    await waitFor(() => !isAlive(pid), { what: `the detached process ${pid} to end` });
    await waitFor(async () => (await sessionStatus()) === "Terminated", { what: "the workbench to show the real end" });
    assert.deepEqual(await app.execute(`return window.__faultErrors`), []);
  });
  it("ends a followed process the killed daemon started, and shows how it really ended", async () => {
    const { id, pid } = await startFromWorkbench("echo first-d; while :; do echo tick-d; sleep 0.2; done", "first-d");
    await waitFor(async () => (await sessionStatus()) === "Running", { what: "the workbench to show the process running" });
    // Every status the workbench shows from here on, however briefly.
    await app.execute(`const panel = document.querySelector('[data-testid="command-workbench"]');
      const badge = () => [...panel.querySelectorAll("span")].find((s) => /rounded-full/.test(s.className))?.textContent.trim() ?? null;
      window.__statusesSeen = [badge()];
      window.__statusObserver = new MutationObserver(() => {
        const now = badge();
        if (now !== window.__statusesSeen.at(-1)) window.__statusesSeen.push(now);
      });
      window.__statusObserver.observe(panel, { subtree: true, childList: true, characterData: true });`);
    const killed = daemonPid();
    process.kill(killed, "SIGKILL");
    await waitFor(() => !isAlive(killed), { what: "the daemon to die" });
    // The page's next call starts another daemon, which ends the process its crashed daemon left and
    // follows it to its end.
    await waitFor(() => !isAlive(pid), { what: `the process ${pid} to be ended`, timeout: 60000 });
    await waitFor(async () => (await sessionStatus()) === "Terminated", { what: "the workbench to show the real end", timeout: 60000 });
    const panel = await text('[data-testid="command-workbench"]');
    assert.match(panel, /SIGTERM/);
    assert.equal(await text('[data-testid="session-end-reason"]'), "Why it ended interrupted: the daemon stopped before the run ended");
    const seen = await app.execute(`window.__statusObserver.disconnect(); return window.__statusesSeen`);
    assert.deepEqual(
      seen.filter((status) => status !== "Running" && status !== "Stopping"),
      ["Terminated"],
      `the workbench showed ${JSON.stringify(seen)}`,
    );
    await waitFor(async () => /Terminated/.test((await listed(id))?.text ?? ""), { what: "the list to show the end", timeout: 60000 });
    assert.equal((await listed(id)).stoppable, false);
    // The list says why it ended too.
    assert.match((await listed(id)).text, /Why it ended: interrupted: the daemon stopped before the run ended/);
    assert.deepEqual(await app.execute(`return window.__faultErrors`), []);
  });

  it("keeps the daemon and a followed process through a 30 MB tool result while the page polls", async () => {
    const mcpFile = join(agentHome(), "mcp.json");
    const mcp = existsSync(mcpFile) ? JSON.parse(readFileSync(mcpFile, "utf8")) : {};
    mcp.mcpServers = {
      ...(mcp.mcpServers ?? {}),
      huge: { command: process.execPath, args: [FAULT_SERVER, "huge-result"], env: { FAULT_RESULT_BYTES: String(HUGE_BYTES) } },
    };
    writeFileSync(mcpFile, JSON.stringify(mcp));
    const { id, pid } = await startFromWorkbench("echo first-c; while :; do echo tick-c; sleep 0.2; done", "first-c");
    await waitFor(async () => (await sessionStatus()) === "Running", { what: "the workbench to show the process running" });
    const daemon = daemonPid();
    // The page keeps the result's size only: the text itself stays in the page.
    await app.execute(`window.__huge = null;
      window.__LARKSPAN__.core.invoke("invoke_local_mcp_tool", { serverName: "huge", toolName: "hello", arguments: {}, timeoutMs: 300000 }).then(
        (value) => (window.__huge = { ok: true, size: value.content[0].text.length }),
        (error) => (window.__huge = { ok: false, error: String(error && error.message || error) }));`);
    const seen = await output();
    await waitFor(async () => (await output()) !== seen, { what: "output while the tool answers" });
    const huge = await waitFor(() => app.execute("return window.__huge"), { what: "the tool's result", timeout: 120000, interval: 250 });
    assert.deepEqual(huge, { ok: true, size: HUGE_BYTES });
    assert.equal(daemonPid(), daemon, "the daemon was replaced during the tool result");
    assert.equal(isAlive(daemon), true);
    await waitFor(async () => (await listed(id))?.stoppable, { what: "the process listed and stoppable after the result" });
    await clickInEntry(id, "Stop");
    await waitFor(() => !isAlive(pid), { what: `the process ${pid} to end` });
    await waitFor(async () => (await sessionStatus()) === "Terminated", { what: "the workbench to show the real end" });
    assert.deepEqual(await app.execute(`return window.__faultErrors`), []);
  });
});
