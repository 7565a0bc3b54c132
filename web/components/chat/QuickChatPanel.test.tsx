// @vitest-environment jsdom
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { QuickChatPanel } from "@/components/chat/QuickChatPanel";
import { type Held, held, ok, renderPage, serviceFetch } from "@/test/harness";
import { pressLater } from "@/test/press-time";
import type { PendingAction } from "@/lib/ai-helper/types";

const WELCOME = /Hi, I’m your action assistant/;
const SETTINGS = { "GET /settings/personalization": ok({ setup_completed: true }) };

const message = (id: string, role: "user" | "assistant", content: string) => ({ id, role, content, created_at: "2026-12-01T10:00:00Z" });
const history = (ids: string[], hasMore = false) => ({
  chat_id: "c1",
  has_more: hasMore,
  messages: ids.map((id, i) => message(id, i % 2 ? "assistant" : "user", `text ${id}`)),
});

function mount(routes: Parameters<typeof serviceFetch>[0], props: { pendingAction?: PendingAction } = {}) {
  const service = serviceFetch({ ...SETTINGS, ...routes });
  vi.stubGlobal("fetch", service.fetcher);
  renderPage(<QuickChatPanel pendingAction={props.pendingAction ?? null} onPendingActionConsumed={() => undefined} />, { withAuth: false });
  const sent = (method: string, path: string) => service.requests.filter((r) => r.method === method && r.path === path);
  return { service, sent };
}

const shownTexts = () =>
  within(screen.getByTestId("chat-messages"))
    .queryAllByTestId("chat-message")
    .map((m) => m.textContent);

describe("QuickChatPanel", { timeout: 30_000 }, () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  // The older page and the clear are both in flight; whichever was asked first and whichever answers
  // first, a successful clear leaves the welcome alone and a failed one leaves the whole history.
  it.each([
    ["older asked first, older answers first", "older", "older", true],
    ["older asked first, clear answers first", "older", "clear", true],
    ["clear asked first, older answers first", "clear", "older", true],
    ["clear asked first, clear answers first", "clear", "clear", true],
    ["older asked first, a failed clear answers first", "older", "clear", false],
    ["clear asked first, the older page answers after a failed clear", "clear", "clear", false],
  ] as const)("clear vs an older page: %s", async (_name, askedFirst, answersFirst, clearWorks) => {
    const older = held(ok(history(["o1", "o2"], true)));
    const clear = held(clearWorks ? ok({}) : { status: 500, body: { detail: "down" } });
    const pages = [ok(history(["m1", "m2", "m3"], true)), ok(history(["m1", "m2", "m3"], true)), older];
    const { sent } = mount({ "GET /chat/history": pages, "DELETE /chat/history": clear });
    await waitFor(() => expect(shownTexts()).toEqual(["text m1", "text m2", "text m3"]));

    const askClear = async () => {
      fireEvent.click(screen.getByRole("button", { name: "Clear chat history" }));
      await clear.requested;
    };
    if (askedFirst === "older") {
      fireEvent.scroll(screen.getByTestId("chat-messages"));
      await older.requested;
      await askClear();
      expect(sent("GET", "/chat/history")).toHaveLength(3);
    } else {
      await askClear();
      fireEvent.scroll(screen.getByTestId("chat-messages"));
      await new Promise((resolve) => setTimeout(resolve, 0));
      // The older page is asked only once the clear has answered.
      expect(older.isRequested()).toBe(false);
    }
    expect(screen.getByText("Loading more...")).toBeTruthy();
    // An older page asked (again) after a clear that worked finds nothing.
    if (clearWorks) pages.splice(0, pages.length, ok(history([], false)));

    const order: Held[] = answersFirst === "older" ? [older, clear] : [clear, older];
    for (const reply of order) {
      reply.release();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await waitFor(() => expect(screen.queryByText("Loading more...")).toBeNull());
    if (clearWorks) {
      await waitFor(() => expect(shownTexts()).toEqual([expect.stringMatching(WELCOME)]));
      // Nothing that answers late brings the cleared conversation back.
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect(shownTexts()).toEqual([expect.stringMatching(WELCOME)]);
    } else {
      await waitFor(() => expect(shownTexts()).toEqual(["text o1", "text o2", "text m1", "text m2", "text m3"]));
    }
  });

  // Strict mode loads the history twice; whichever load answers last, the prompt handed over before the
  // history arrived is sent once and stays in the list with the history before it.
  it.each([
    ["the rehearsal's load answers first", [0, 1]],
    ["the rehearsal's load answers last", [1, 0]],
  ] as const)("an early prompt survives strict mode: %s", async (_name, order) => {
    const loads = [held(ok(history(["m1", "m2"]))), held(ok(history(["m1", "m2"])))];
    const { sent } = mount(
      {
        "GET /chat/history": [...loads],
        "POST /chat/turns": ok({ turn_id: "t1", user_message_id: "u-server", assistant_message_id: "a1", status: "queued" }),
        "GET /chat/turns/t1/events": { status: 500, body: { detail: "stream down" } },
      },
      { pendingAction: { prompt: "Plan my afternoon", context: null, autoSubmit: true } },
    );
    await Promise.all(loads.map((l) => l.requested));
    for (const index of order) {
      loads[index].release();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await waitFor(() => expect(shownTexts()).toEqual(["text m1", "text m2", "Plan my afternoon", "Sorry, something went wrong: stream down"]));
    expect(sent("POST", "/chat/turns").map((r) => r.body)).toEqual([{ message: "Plan my afternoon" }]);
    expect((screen.getByRole("textbox", { name: "Message" }) as HTMLTextAreaElement).disabled).toBe(false);
  });

  // A prompt the service refuses stays in the list beside a notice that is announced: a refusal the
  // interface knows says why, any other says the send failed (never the service's own words).
  it.each([
    ["a known refusal", { status: 409, body: { detail: "tasks_changed" } }, "Your tasks changed elsewhere since this text was loaded."],
    ["an unknown refusal", { status: 500, body: { detail: "db exploded" } }, "Sorry, the connection ran into a problem. Please try again later."],
  ] as const)("a refused prompt is kept with a notice: %s", async (_name, refusal, notice) => {
    const { sent } = mount({ "GET /chat/history": ok(history(["m1", "m2"])), "POST /chat/turns": refusal });
    await waitFor(() => expect(shownTexts()).toEqual(["text m1", "text m2"]));
    const box = screen.getByRole("textbox", { name: "Message" });
    fireEvent.change(box, { target: { value: "Plan my afternoon" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(sent("POST", "/chat/turns")).toHaveLength(1));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(notice));
    expect(shownTexts()).toEqual(["text m1", "text m2", "Plan my afternoon", notice]);
  });

  // Send is pressed once per turn: a double-click, two Enters 50 ms apart, a held Enter's repeat and a
  // press (after the double-click time) while the turn's creation is on its way each send one turn.
  it.each([
    ["a double-click on Send", "dblclick"],
    ["two Enters 50 ms apart", "enters"],
    ["a held Enter's repeat", "repeat"],
    ["Send pressed again while the reply is held", "held"],
  ] as const)("one turn per press: %s", async (_name, way) => {
    const created = held(ok({ turn_id: "t1", user_message_id: "u1", assistant_message_id: "a1", status: "queued" }));
    const { sent } = mount({
      "GET /chat/history": ok(history(["m1", "m2"])),
      "POST /chat/turns": created,
      "GET /chat/turns/t1/events": { status: 500, body: { detail: "stream down" } },
    });
    await waitFor(() => expect(shownTexts()).toEqual(["text m1", "text m2"]));
    const field = screen.getByRole("textbox", { name: "Message" });
    const send = screen.getByRole("button", { name: "Send" });
    fireEvent.change(field, { target: { value: "Plan my afternoon" } });
    if (way === "dblclick") {
      fireEvent.click(send, { detail: 1 });
      fireEvent.click(send, { detail: 2 });
    } else if (way === "enters") {
      fireEvent.keyDown(field, { key: "Enter" });
      await new Promise((resolve) => setTimeout(resolve, 50));
      fireEvent.keyDown(field, { key: "Enter" });
    } else if (way === "repeat") {
      fireEvent.keyDown(field, { key: "Enter" });
      fireEvent.keyDown(field, { key: "Enter", repeat: true });
    } else {
      fireEvent.click(send, { detail: 1 });
      await created.requested;
      // Busy, it keeps its place (and its focus) and says so.
      await waitFor(() => expect(send.getAttribute("aria-disabled")).toBe("true"));
      expect((send as HTMLButtonElement).disabled).toBe(false);
      pressLater();
      fireEvent.click(send, { detail: 1 });
    }
    await created.requested;
    created.release();
    await waitFor(() => expect(shownTexts()).toEqual(["text m1", "text m2", "Plan my afternoon", "Sorry, something went wrong: stream down"]));
    expect(sent("POST", "/chat/turns").map((r) => r.body)).toEqual([{ message: "Plan my afternoon" }]);
  });

  // The device-run watch reloads the history; a message sent while that reload is on its way stays
  // when the reload's older page lands.
  it("a message sent while a watch reload runs survives the reload", async () => {
    const withRun = {
      chat_id: "c1",
      has_more: false,
      messages: [
        message("m1", "user", "List my processes"),
        {
          ...message("m2", "assistant", "Asking your device"),
          turn_id: "t0",
          delivery_status: "completed",
          artifacts: [{ artifact_type: "device_run", run_id: "r1", device_id: "d1", status: "running", title: "Processes" }],
        },
      ],
    };
    const reload = held(ok({ ...withRun, messages: [withRun.messages[0], { ...withRun.messages[1], artifacts: [] }] }));
    const { sent } = mount({
      "GET /chat/history": [ok(withRun), ok(withRun), reload],
      "GET /chat/turns/t0": ok({ turn_id: "t0", status: "completed" }),
      "POST /chat/turns": ok({ turn_id: "t1", user_message_id: "u1", assistant_message_id: "a1", status: "queued" }),
      "GET /chat/turns/t1/events": { status: 500, body: { detail: "stream down" } },
    });
    await reload.requested;
    const box = screen.getByRole("textbox", { name: "Message" });
    fireEvent.change(box, { target: { value: "And the disk use?" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(sent("POST", "/chat/turns")).toHaveLength(1));
    await waitFor(() => expect(shownTexts()).toContain("Sorry, something went wrong: stream down"));
    reload.release();
    await waitFor(() => expect(screen.queryByTestId("device-runs")).toBeNull());
    expect(shownTexts()).toEqual(["List my processes", "Asking your device", "And the disk use?", "Sorry, something went wrong: stream down"]);
  });

  // The watch reloads while the turn of a prompt is still being made: the page, asked after the send,
  // does not hold the prompt, and the prompt stays whether the page or the new turn answers first.
  it.each([
    ["the page lands before the turn is made", ["page", "turn"]],
    ["the turn is made before the page lands", ["turn", "page"]],
  ] as const)("a prompt whose turn is being made survives a watch reload: %s", async (_name, order) => {
    const run = { artifact_type: "device_run", run_id: "r1", device_id: "d1", status: "running", title: "Processes" };
    const page = (artifacts: unknown[]) => ({
      chat_id: "c1",
      has_more: false,
      messages: [
        message("m1", "user", "List my processes"),
        { ...message("m2", "assistant", "Asking your device"), turn_id: "t0", delivery_status: "completed", artifacts },
      ],
    });
    const reload = held(ok(page([])));
    const create = held(ok({ turn_id: "t1", user_message_id: "u1", assistant_message_id: "a1", status: "queued" }));
    const { sent } = mount({
      // strict mode's two first loads, the watch's first reload (the run still going), then the reload
      // the watch asks after the prompt was sent
      "GET /chat/history": [ok(page([run])), ok(page([run])), ok(page([run])), reload],
      "GET /chat/turns/t0": ok({ turn_id: "t0", status: "running" }),
      "POST /chat/turns": create,
      "GET /chat/turns/t1/events": { status: 500, body: { detail: "stream down" } },
    });
    await waitFor(() => expect(sent("GET", "/chat/history")).toHaveLength(3));
    await screen.findByTestId("device-runs");
    const box = screen.getByRole("textbox", { name: "Message" });
    fireEvent.change(box, { target: { value: "And the disk use?" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await create.requested;
    await waitFor(() => expect(reload.isRequested()).toBe(true), { timeout: 10_000 });
    for (const step of order) {
      (step === "page" ? reload : create).release();
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (step === "page") await waitFor(() => expect(screen.queryByTestId("device-runs")).toBeNull());
      expect(shownTexts()).toContain("And the disk use?");
    }
    await waitFor(() => expect(shownTexts()).toContain("Sorry, something went wrong: stream down"));
    expect(shownTexts()).toEqual(["List my processes", "Asking your device", "And the disk use?", "Sorry, something went wrong: stream down"]);
  });

  it("a prompt left in the composer by a pending action is not lost to the history load", async () => {
    const load = held(ok(history(["m1", "m2"])));
    mount({ "GET /chat/history": [load, load] }, { pendingAction: { prompt: "Draft the intro", context: null, autoSubmit: false } });
    await load.requested;
    load.release();
    await waitFor(() => expect(shownTexts()).toEqual(["text m1", "text m2"]));
    expect((screen.getByRole("textbox", { name: "Message" }) as HTMLTextAreaElement).value).toBe("Draft the intro");
  });
});
