// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CompanionPage } from "@/components/companion/CompanionPage";
import { FakeWebSocket } from "@/test/fake-websocket";
import { held, ok, renderPage, serviceFetch } from "@/test/harness";

const ME = { "GET /auth/me": ok({ user: { id: "u1", display_name: "Ada" } }) };
const NO_PREFS = { "GET /settings/preferences": { status: 500, body: { detail: "down" } } };

const companionSockets = () => FakeWebSocket.to("/companion/ws");

function mount(routes: Parameters<typeof serviceFetch>[0], url = "/companion?task=t1") {
  const service = serviceFetch({ ...ME, ...NO_PREFS, "POST /companion/sessions/s1/events": ok({}), ...routes });
  vi.stubGlobal("fetch", service.fetcher);
  const page = renderPage(<CompanionPage />, { url });
  const sent = (method: string, path: string) => service.requests.filter((r) => r.method === method && r.path === path);
  return { ...page, service, sent };
}

const banner = () => screen.queryByTestId("companion-status")?.textContent ?? null;

describe("CompanionPage", { timeout: 30_000 }, () => {
  beforeEach(() => {
    FakeWebSocket.reset();
    vi.stubGlobal("WebSocket", FakeWebSocket);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it("opens one session under strict mode, opens its channel, and ends it with the summary when the page goes", async () => {
    const started = held(ok({ id: "s1", mode: "interactive" }));
    const page = mount({
      "GET /companion/sessions/active": ok(null),
      "POST /companion/sessions": started,
      "POST /companion/sessions/s1/end": ok({}),
    });
    await waitFor(() => expect(started.isRequested()).toBe(true));
    expect(banner()).toBe("正在连接陪伴会话...");
    started.release();
    await waitFor(() => expect(banner()).toBe("正在连接实时陪伴流..."));
    // Strict mode's rehearsal asked for the active session too, but only the mount that stayed started one.
    expect(page.sent("POST", "/companion/sessions").map((r) => r.body)).toEqual([{ mode: "interactive", source_page: "today", related_task_id: "t1" }]);
    await waitFor(() => expect(page.sent("POST", "/companion/sessions/s1/events")).toHaveLength(1));
    expect(page.sent("POST", "/companion/sessions/s1/events")[0].body).toMatchObject({ event_type: "status", content: "陪伴模式从 Today 任务 t1 启动" });

    const [ws] = companionSockets();
    expect(companionSockets()).toHaveLength(1);
    act(() => ws.open());
    expect(ws.sent).toEqual([{ type: "session_init", session_id: "s1", mode: "interactive", source_page: "today", related_task_id: "t1" }]);
    act(() => ws.say({ event: "ready" }));
    expect(screen.getByRole("main").dataset.channel).toBe("ready");
    expect(banner()).toBe("已进入陪伴模式，并关联当前任务");
    expect(page.sent("POST", "/companion/sessions/s1/end")).toHaveLength(0);

    page.unmount();
    expect(ws.closedWith).toEqual([1000, "companion_page_cleanup"]);
    await waitFor(() => expect(page.sent("POST", "/companion/sessions/s1/end")).toHaveLength(1));
    expect(page.sent("POST", "/companion/sessions/s1/end")[0].body).toEqual({
      summary_content: "这次陪伴围绕当前任务进行。",
      summary_payload_json: { sampled_frame_count: 0, distraction_count: 0, feed_count: 0 },
    });
  });

  it("restores the active session under strict mode and adopts its record-only mode without reporting it", async () => {
    const detail = held(
      ok({
        events: [
          { event_type: "note", source: "user", content: "买牛奶", payload_json: { category: "distraction_capture" }, created_at: "2026-12-16T04:00:00Z" },
        ],
        summaries: [],
        stats: { total_frame_count: 2 },
        window: {},
      }),
    );
    const page = mount(
      {
        "GET /companion/sessions/active": ok({ id: "s1", mode: "record_only" }),
        "GET /companion/sessions/s1/linked-messages": detail,
        "POST /companion/sessions/s1/end": ok({}),
      },
      "/companion",
    );
    await waitFor(() => expect(detail.isRequested()).toBe(true));
    detail.release();
    await waitFor(() => expect(companionSockets()).toHaveLength(1));
    act(() => companionSockets()[0].open());
    act(() => companionSockets()[0].say({ event: "ready" }));
    expect(banner()).toBe("已恢复之前的陪伴会话");
    expect(companionSockets()[0].sent).toEqual([{ type: "session_init", session_id: "s1", mode: "record_only", source_page: "standalone" }]);
    expect(screen.getByRole("radio", { name: "记录模式" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByTestId("companion-feed").textContent).toContain("买牛奶");
    expect(page.sent("POST", "/companion/sessions")).toHaveLength(0);
    expect(page.service.requests.filter((r) => r.method === "PATCH")).toHaveLength(0);
    expect(page.sent("POST", "/companion/sessions/s1/events")).toHaveLength(0);

    page.unmount();
    await waitFor(() => expect(page.sent("POST", "/companion/sessions/s1/end")).toHaveLength(1));
    expect(page.sent("POST", "/companion/sessions/s1/end")[0].body).toMatchObject({
      summary_content: "这次陪伴记录了一段专注过程。\n还记录了一个分心念头：买牛奶",
      summary_payload_json: { sampled_frame_count: 2, distraction_count: 1, feed_count: 1 },
    });
  });

  it("ends nothing when the page goes before its session opened, and drops the late reply", async () => {
    const active = held(ok(null));
    const page = mount({ "GET /companion/sessions/active": active, "POST /companion/sessions": ok({ id: "s1", mode: "interactive" }) });
    await waitFor(() => expect(active.isRequested()).toBe(true));
    page.unmount();
    active.release();
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(page.sent("POST", "/companion/sessions")).toHaveLength(0);
    expect(companionSockets()).toHaveLength(0);
  });

  it("ends the session a start made after the page went, and opens nothing for it", async () => {
    const started = held(ok({ id: "s1", mode: "interactive" }));
    const page = mount({
      "GET /companion/sessions/active": ok(null),
      "POST /companion/sessions": started,
      "POST /companion/sessions/s1/end": ok({}),
    });
    await waitFor(() => expect(started.isRequested()).toBe(true));
    page.unmount();
    started.release();
    await waitFor(() => expect(page.sent("POST", "/companion/sessions/s1/end")).toHaveLength(1));
    expect(page.sent("POST", "/companion/sessions")).toHaveLength(1);
    expect(page.sent("POST", "/companion/sessions/s1/events")).toHaveLength(0);
    expect(companionSockets()).toHaveLength(0);
  });

  it.each([
    ["NotFoundError", "Requested device not found", "No camera was found. Connect one and try again."],
    ["NotAllowedError", "Permission denied", "Access to the camera was refused. Allow it and try again."],
  ])("a camera that cannot start (%s) says so in the catalog's words and stays off", async (name, raw, shown) => {
    const getUserMedia = vi.fn(() => Promise.reject(new DOMException(raw, name)));
    Object.defineProperty(navigator, "mediaDevices", { value: { getUserMedia }, configurable: true });
    try {
      mount({ "GET /companion/sessions/active": ok(null), "POST /companion/sessions": ok({ id: "s1", mode: "interactive" }) });
      await waitFor(() => expect(companionSockets()).toHaveLength(1));
      fireEvent.click(screen.getByRole("button", { name: "开启视觉" }));
      const alert = await screen.findByTestId("camera-failure");
      expect(alert.textContent).toBe(shown);
      expect(alert.getAttribute("lang")).toBe("en-US");
      expect(getUserMedia).toHaveBeenCalledTimes(1);
      expect(screen.getByRole("button", { name: "开启视觉" }).getAttribute("aria-pressed")).toBe("false");
      expect(document.body.textContent).not.toContain(raw);
    } finally {
      Reflect.deleteProperty(navigator, "mediaDevices");
    }
  });
});
