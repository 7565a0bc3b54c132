// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { EditorView } from "@codemirror/view";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { held, ok, renderPage, serviceFetch, stubResizeObserver } from "@/test/harness";
import { TaskTextMode } from "@/components/today/text-mode/TaskTextMode";
import { useAppLocaleController } from "@/lib/locale/AppLocaleProvider";
import enUS from "@/messages/en-US.json";
import zhCN from "@/messages/zh-CN.json";

const ME = { "GET /auth/me": ok({ user: { id: "u1", display_name: "Ada" } }) };
const DAY = "GET /tasks/day-sections";

const task = (id: string, title: string) => ({ id, title, status: "active", completed_at: null, scheduled_at: null, steps: [] });
const snapshot = (at: string, ...titles: string[]) => ({
  timezone: "UTC",
  server_snapshot_at: at,
  today: titles.map((title, i) => task(`t${i}`, title)),
  tomorrow: [],
});

// The page's refresh token lives above the mode, as on the Today page.
function Host() {
  const [token, setToken] = useState(0);
  const { setLocale } = useAppLocaleController();
  return (
    <>
      <button type="button" onClick={() => void setLocale("zh-CN")}>
        switch to zh-CN
      </button>
      <button type="button" onClick={() => setToken((n) => n + 1)}>
        bump
      </button>
      <TaskTextMode onBack={() => undefined} refreshToken={token} />
    </>
  );
}

const editorText = () => document.querySelector(".cm-content")?.textContent ?? "";

function mount(routes: Parameters<typeof serviceFetch>[0]) {
  const table = { ...ME, ...routes };
  const service = serviceFetch(table);
  vi.stubGlobal("fetch", service.fetcher);
  renderPage(<Host />, { url: "/today/?taskView=text" });
  return { table, service };
}

describe("TaskTextMode", { timeout: 30_000 }, () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    stubResizeObserver();
    window.sessionStorage.clear();
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("shows the day in the editor when React rehearses the mount", async () => {
    const { service } = mount({ [DAY]: ok(snapshot("s1", "Water plants", "Call mum")) });
    await waitFor(() => expect(editorText()).toContain("Call mum"));
    expect(editorText()).toContain("Water plants");
    expect(screen.getByTestId("sync-badge").textContent).toBe("Synced");
    // The rehearsal's load and the real one; nothing else.
    expect(service.requests.filter((r) => r.path === "/tasks/day-sections").length).toBeLessThanOrEqual(2);
  });

  // The refresh button starts a reload, then the page's token starts another. The second one started is
  // the newest, whichever answers last: a task added elsewhere in between stays in the text.
  it.each<[string, string[]]>([
    ["the older first", ["older", "newer"]],
    ["the newer first", ["newer", "older"]],
    ["the newer first, the older failing late", ["newer", "older-fails"]],
    ["the older failing first", ["older-fails", "newer"]],
  ])("applies only the newest of two overlapping reloads: %s", async (_name, order) => {
    const { table } = mount({ [DAY]: ok(snapshot("s1", "Seed")) });
    await waitFor(() => expect(editorText()).toContain("Seed"));
    const older = held(order.includes("older-fails") ? new Error("network down") : ok(snapshot("s1", "Seed")));
    const newer = held(ok(snapshot("s2", "Seed", "Added elsewhere")));
    (table as Record<string, unknown>)[DAY] = [older, newer];
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await older.requested;
    fireEvent.click(screen.getByRole("button", { name: "bump" }));
    await newer.requested;
    for (const which of order) {
      await act(async () => {
        (which === "newer" ? newer : older).release();
        await Promise.resolve();
      });
    }
    await waitFor(() => expect(screen.getByTestId("sync-badge").textContent).toBe("Synced"));
    await waitFor(() => expect(editorText()).toContain("Added elsewhere"));
    // Nothing comes back once both have answered.
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    expect(editorText()).toContain("Added elsewhere");
    expect(screen.queryByText(/Refreshing failed/)).toBeNull();
    expect(screen.getByRole("button", { name: "Refresh" }).hasAttribute("disabled")).toBe(false);
  });

  // The user types a line while a reload runs; the save answers with the line, and the reload answers
  // before or after it. A reload asked before the save shows the day without the line and is asked
  // again once the save has answered; one asked while the save is on its way is sent only after the
  // save's reply. Neither takes the line back or raises a remote change, and the next save goes out on
  // the save's snapshot, adding only its own line.
  it.each<[string, Array<"reload" | "type" | "reload answers" | "save answers">, "before" | "after"]>([
    ["asked before the save, answered after it", ["reload", "type", "save answers", "reload answers"], "before"],
    ["asked before the save, answered before it", ["reload", "type", "reload answers", "save answers"], "before"],
    ["asked while the save is on its way (sent after its reply)", ["type", "reload", "save answers", "reload answers"], "after"],
  ])("keeps a saved line when a reload was %s", async (_name, steps, reloadSees) => {
    const saved = snapshot("s2", "Water plants", "Ada's line");
    const { table, service } = mount({ [DAY]: ok(snapshot("s1", "Water plants")) });
    await waitFor(() => expect(editorText()).toContain("Water plants"));
    const routes = table as Record<string, unknown>;
    const reload = held(ok(reloadSees === "before" ? snapshot("s1", "Water plants") : saved));
    routes[DAY] = [reload, ok(saved)];
    const save = held(ok({ status: "applied", snapshot: saved, server_snapshot_at: "s2" }));
    routes["POST /tasks/batch-tree-mutate"] = [save, held(ok({ status: "applied", snapshot: saved, server_snapshot_at: "s3" }))];
    const view = EditorView.findFromDOM(document.querySelector(".cm-editor") as HTMLElement)!;
    const noDialog = () => expect(screen.queryByText("Remote changes detected")).toBeNull();

    const dayLoads = () => service.requests.filter((r) => r.path === "/tasks/day-sections").length;
    let saving = false;
    for (const step of steps) {
      if (step === "reload") {
        const before = dayLoads();
        fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
        if (saving) {
          await act(async () => {
            await new Promise((resolve) => setTimeout(resolve, 20));
          });
          expect(dayLoads()).toBe(before);
        } else await reload.requested;
      } else if (step === "type") {
        act(() => view.dispatch({ changes: { from: view.state.doc.line(2).to, insert: "\n[] Ada's line" } }));
        await save.requested;
        saving = true;
      } else {
        if (step === "reload answers") await reload.requested;
        if (step === "save answers") saving = false;
        await act(async () => {
          (step === "save answers" ? save : reload).release();
          await new Promise((resolve) => setTimeout(resolve, 0));
        });
      }
      noDialog();
    }
    await waitFor(() => expect(screen.getByRole("button", { name: "Refresh" }).hasAttribute("disabled")).toBe(false));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 20));
    });
    expect(editorText()).toContain("Ada's line");
    expect(screen.getByTestId("sync-badge").textContent).toMatch(/^(Saved|Synced)$/);
    noDialog();

    act(() => view.dispatch({ changes: { from: view.state.doc.line(3).to, insert: "\n[] Next" } }));
    await waitFor(() => expect(service.requests.filter((r) => r.method === "POST")).toHaveLength(2));
    const second = service.requests.filter((r) => r.method === "POST")[1].body as {
      base_snapshot_at: string;
      operations: Array<{ type: string; title?: string }>;
    };
    expect(second.base_snapshot_at).toBe("s2");
    expect(second.operations.filter((op) => op.type.startsWith("create")).map((op) => op.title)).toEqual(["Next"]);
    expect(second.operations.filter((op) => op.type.startsWith("delete"))).toEqual([]);
    expect(editorText()).toContain("Ada's line");
  });

  // A newer day found while the user has a draft: told in the live region beside the editor, never by a
  // dialog that takes the focus (a key typed as it opened would go to it); F6 reaches the notice's
  // buttons, Escape goes back, and Replace with latest leaves the focus in the editor.
  it("tells of a change made elsewhere without taking the focus, one key from the editor", async () => {
    const { table } = mount({ [DAY]: ok(snapshot("s1", "Water plants")) });
    await waitFor(() => expect(editorText()).toContain("Water plants"));
    const view = EditorView.findFromDOM(document.querySelector(".cm-editor") as HTMLElement)!;
    view.contentDOM.focus();
    act(() => view.dispatch({ changes: { from: view.state.doc.line(2).to, insert: "\n[] Mine" } }));
    (table as Record<string, unknown>)[DAY] = ok(snapshot("s2", "Water plants", "From the phone"));
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    const notice = await waitFor(() => {
      const region = screen.getAllByRole("status").find((el) => el.textContent?.includes("Another entry point updated"));
      expect(region).toBeTruthy();
      return region!;
    });
    expect(notice.textContent).toContain("F6");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(view.contentDOM);
    expect(view.contentDOM.getAttribute("aria-describedby")).toContain(notice.id);

    fireEvent.keyDown(view.contentDOM, { key: "F6" });
    expect(document.activeElement).toBe(within(notice).getByRole("button", { name: "Copy current draft" }));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(document.activeElement).toBe(view.contentDOM);
    expect(editorText()).toContain("Mine");

    fireEvent.click(within(notice).getByRole("button", { name: "Replace with latest" }));
    await waitFor(() => expect(editorText()).toContain("From the phone"));
    expect(editorText()).not.toContain("Mine");
    expect(document.activeElement).toBe(view.contentDOM);
    expect(screen.getByTestId("sync-badge").textContent).toBe("Synced");
  });

  // Two accounts in one window: each account's draft is shown only to it and outlives the other's visit.
  it("gives a stored draft back only to the account that wrote it, and keeps it through another's visit", async () => {
    const RESTORED = "Your unsaved local draft from the previous session has been restored.";
    const signIn = (id: string) => {
      const save = held(ok({ status: "applied" }));
      mount({ "GET /auth/me": ok({ user: { id, display_name: id } }), [DAY]: ok(snapshot("s1", "Water plants")), "POST /tasks/batch-tree-mutate": save });
      return save;
    };
    const adasEntry = () => window.sessionStorage.getItem("task-text-mode:today:ada") ?? "";
    // Ada types; her save is still on its way when she leaves.
    const adaSave = signIn("ada");
    await waitFor(() => expect(editorText()).toContain("Water plants"));
    const view = EditorView.findFromDOM(document.querySelector(".cm-editor") as HTMLElement)!;
    act(() => view.dispatch({ changes: { from: view.state.doc.length, insert: "\n[] Ada's secret" } }));
    await adaSave.requested;
    cleanup();
    expect(adasEntry()).toContain("Ada's secret");

    // Bob signs in in the same window: the service's day, no restored draft; Ada's stays stored.
    signIn("bob");
    await waitFor(() => expect(editorText()).toContain("Water plants"));
    expect(editorText()).not.toContain("Ada's secret");
    expect(screen.queryByText(RESTORED)).toBeNull();
    expect(adasEntry()).toContain("Ada's secret");
    cleanup();

    // Ada comes back: her draft is restored.
    signIn("ada");
    await screen.findByText(RESTORED);
    expect(editorText()).toContain("Ada's secret");
  });

  // The interface language changes while the mode is open: the header lines follow it, a typed line stays
  // (not saved yet, or with its save on the way), and the save carries only that line, never the headers.
  it.each<[string, "none" | "unsaved" | "saving"]>([
    ["with nothing typed", "none"],
    ["with a typed, unsaved line", "unsaved"],
    ["while a typed line's save is on its way", "saving"],
  ])("renames the headers on a language switch %s", async (_name, typed) => {
    const save = held(ok({ status: "applied", snapshot: snapshot("s2", "Water plants", "Ada's line"), server_snapshot_at: "s2" }));
    const { service } = mount({ [DAY]: ok(snapshot("s1", "Water plants")), "POST /tasks/batch-tree-mutate": save });
    await waitFor(() => expect(editorText()).toContain("Water plants"));
    expect(editorText()).toContain("# Today");
    const view = EditorView.findFromDOM(document.querySelector(".cm-editor") as HTMLElement)!;
    if (typed !== "none") act(() => view.dispatch({ changes: { from: view.state.doc.line(2).to, insert: "\n[] Ada's line" } }));
    if (typed === "saving") await save.requested;
    fireEvent.click(screen.getByRole("button", { name: "switch to zh-CN" }));
    await waitFor(() => expect(editorText()).toContain("# 今天"));
    if (typed === "saving") {
      await act(async () => {
        save.release();
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
    }
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 20));
    });
    expect(editorText()).toContain("# 今天");
    expect(editorText()).toContain("# 明天");
    expect(editorText()).not.toMatch(/Today|Tomorrow/);
    expect(editorText()).toContain("Water plants");
    expect(screen.queryByText("检测到远端变更")).toBeNull();
    if (typed === "none") {
      expect(service.requests.filter((r) => r.method === "POST")).toEqual([]);
      return;
    }
    expect(editorText()).toContain("Ada's line");
    await save.requested;
    const posts = service.requests.filter((r) => r.method === "POST");
    expect(posts).toHaveLength(1);
    const { operations } = posts[0].body as { operations: Array<{ type: string; title?: string }> };
    expect(operations.filter((op) => op.type.startsWith("create")).map((op) => op.title)).toEqual(["Ada's line"]);
    expect(operations.filter((op) => op.type.startsWith("delete") || /Today|今天|Tomorrow|明天|#/.test(op.title ?? ""))).toEqual([]);
  });

  // A save the service refuses as a conflict: the conflict's code, when the interface knows it, is said
  // in the interface's language (also after a switch of language); an unknown one keeps the service's text.
  it.each<[string, { code?: string; message: string }, (zh: boolean) => string]>([
    [
      "a known code",
      { code: "tasks_changed", message: "Your tasks changed elsewhere since this text was loaded." },
      (zh) => (zh ? zhCN.Errors.tasksChanged : enUS.Errors.tasksChanged),
    ],
    ["an unknown code", { code: "tree_locked", message: "The tree is locked for maintenance." }, () => "The tree is locked for maintenance."],
  ])("says a refused save's conflict in the interface's language: %s", async (_name, conflict, expected) => {
    const refused = { status: "conflict", snapshot: snapshot("s2", "Water plants", "From the phone"), server_snapshot_at: "s2", conflict };
    const sent = held(ok(refused));
    mount({ [DAY]: ok(snapshot("s1", "Water plants")), "POST /tasks/batch-tree-mutate": sent });
    await waitFor(() => expect(editorText()).toContain("Water plants"));
    const view = EditorView.findFromDOM(document.querySelector(".cm-editor") as HTMLElement)!;
    act(() => view.dispatch({ changes: { from: view.state.doc.line(2).to, insert: "\n[] Mine" } }));
    await sent.requested;
    sent.release();
    const notice = () => screen.getAllByRole("status").find((el) => el.textContent?.includes(expected(false)) || el.textContent?.includes(expected(true)));
    await waitFor(() => expect(notice()?.textContent).toContain(expected(false)));
    fireEvent.click(screen.getByRole("button", { name: "switch to zh-CN" }));
    await waitFor(() => expect(notice()?.textContent).toContain(expected(true)));
    if (conflict.code === "tasks_changed") expect(notice()?.textContent).not.toContain(conflict.message);
    expect(editorText()).toContain("Mine");
  });
});
