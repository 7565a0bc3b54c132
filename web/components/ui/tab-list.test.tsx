// @vitest-environment jsdom
// Every hand-built tab list of the interface, in its real component: the arrows (looping), Home and End
// select and move the focus at once, so a second key of the same turn acts on the tab the first went to;
// the selected tab is the one Tab stop and controls the panel shown.
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { PathnameContext } from "next/dist/shared/lib/hooks-client-context.shared-runtime";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AiHelperModal } from "@/components/ai-helper/AiHelperModal";
import { CompanionPage } from "@/components/companion/CompanionPage";
import { LocalAgentSection } from "@/components/local-runtime/LocalAgentSection";
import { LocalRuntimePage } from "@/components/local-runtime/LocalRuntimePage";
import { QuickTimerProvider } from "@/components/quick-timer";
import { TaskDetailPage } from "@/components/task-detail/TaskDetailPage";
import { FakeWebSocket } from "@/test/fake-websocket";
import { localAgentStatus, ok, renderPage, serviceFetch, stubResizeObserver } from "@/test/harness";
import type { AiHelperTab } from "@/lib/ai-helper/types";

const ME = { "GET /auth/me": ok({ user: { id: "u1", display_name: "Ada", onboarding_completed: true } }) };

const agentStatus = localAgentStatus();

// A shell bridge that answers the local runtime's reads at once.
function installBridge() {
  (window as unknown as Record<string, unknown>).__LARKSPAN_INTERNALS__ = {
    invoke: (cmd: string) => {
      if (cmd === "get_local_agent_status") return Promise.resolve(agentStatus);
      if (cmd === "list_local_skills") return Promise.resolve([]);
      return Promise.resolve(null);
    },
  };
}

const journeyTask = {
  id: "t1",
  title: "Walk ten minutes",
  description: null,
  status: "active",
  scheduled_at: null,
  estimated_minutes: 10,
  must_do_today: false,
  density: 1,
  steps: [],
  mva_step_id: null,
  is_recurring: false,
  recurrence_cron: null,
  next_run_at: null,
  inbox_item_id: null,
  journey_id: "j1",
  updated_at: "2026-01-01T00:00:00Z",
};

function HelperWithTabs() {
  const [tab, setTab] = useState<AiHelperTab>("chat");
  return (
    <QuickTimerProvider>
      <AiHelperModal open activeTab={tab} onClose={() => undefined} onTabChange={setTab} pendingAction={null} onPendingActionConsumed={() => undefined} />
    </QuickTimerProvider>
  );
}

type Row = { name: string; tabs: string[]; mount: () => Promise<HTMLElement> };

const byName = (name: string) => (list: HTMLElement[]) => list.find((element) => within(element).queryByRole("tab", { name: new RegExp(`^${name}`) })) ?? null;

const ROWS: Row[] = [
  {
    name: "the AI helper",
    tabs: ["AI chat", "Capture idea", "Quick timer"],
    mount: async () => {
      vi.stubGlobal("fetch", serviceFetch({ ...ME, "GET /chat/history": ok({ messages: [], has_more: false }) }).fetcher);
      renderPage(<HelperWithTabs />, { withAuth: false });
      return screen.findByRole("tablist", { name: "AI helper" });
    },
  },
  {
    name: "the local runtime page",
    tabs: ["This computer", "Devices"],
    mount: async () => {
      installBridge();
      vi.stubGlobal("fetch", serviceFetch({ ...ME, "GET /devices": ok({ items: [] }) }).fetcher);
      renderPage(<LocalRuntimePage />, { url: "/settings/local-runtime" });
      return screen.findByRole("tablist", { name: "Local runtime sections" });
    },
  },
  {
    name: "the local agent section",
    tabs: ["Status", "Capabilities", "Workbench"],
    mount: async () => {
      installBridge();
      vi.stubGlobal("fetch", serviceFetch({}).fetcher);
      renderPage(<LocalAgentSection />, { withAuth: false });
      let list: HTMLElement | null = null;
      await waitFor(() => expect((list = byName("Capabilities")(screen.getAllByRole("tablist")))).toBeTruthy());
      return list!;
    },
  },
  {
    name: "the companion page",
    tabs: ["感知流", "事件记录"],
    mount: async () => {
      vi.stubGlobal("WebSocket", FakeWebSocket);
      vi.stubGlobal(
        "fetch",
        serviceFetch({ ...ME, "GET /companion/sessions/active": ok(null), "POST /companion/sessions": ok({ id: "s1", mode: "interactive" }) }).fetcher,
      );
      renderPage(<CompanionPage />, { url: "/companion" });
      let list: HTMLElement | null = null;
      await waitFor(() => expect((list = byName("感知流")(screen.getAllByRole("tablist")))).toBeTruthy());
      return list!;
    },
  },
  {
    name: "a journey task's page",
    tabs: ["Details", "Records"],
    mount: async () => {
      vi.stubGlobal("fetch", serviceFetch({ ...ME, "GET /tasks/t1": ok(journeyTask), "GET /tasks/t1/records": ok([]) }).fetcher);
      renderPage(
        <PathnameContext.Provider value="/task/t1">
          <TaskDetailPage />
        </PathnameContext.Provider>,
        { url: "/task/t1" },
      );
      return screen.findByRole("tablist");
    },
  },
];

const tabOf = (list: HTMLElement, name: string) => within(list).getByRole("tab", { name: new RegExp(`^${name}`) });

// The state a user perceives: which tab has the focus, which is selected, which is the Tab stop, and
// that the selected tab's panel is the one shown.
function expectAt(list: HTMLElement, tabs: string[], at: number) {
  const all = within(list).getAllByRole("tab");
  expect(all).toHaveLength(tabs.length);
  expect(document.activeElement).toBe(tabOf(list, tabs[at]));
  expect(all.map((tab) => tab.getAttribute("aria-selected"))).toEqual(tabs.map((_, index) => String(index === at)));
  expect(all.map((tab) => tab.tabIndex)).toEqual(tabs.map((_, index) => (index === at ? 0 : -1)));
  for (const [index, tab] of all.entries()) {
    const panel = document.getElementById(tab.getAttribute("aria-controls") ?? "");
    expect(panel?.getAttribute("role")).toBe("tabpanel");
    expect(panel?.getAttribute("aria-labelledby")).toBe(tab.id);
    expect(panel?.hidden).toBe(index !== at);
  }
}

beforeEach(() => {
  FakeWebSocket.reset();
  stubResizeObserver();
  vi.stubGlobal("matchMedia", () => ({ matches: false, addEventListener() {}, removeEventListener() {} }));
  (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__ = () => undefined;
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (window as unknown as Record<string, unknown>).__LARKSPAN_INTERNALS__;
  delete (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__;
});

const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });

describe("tab lists", { timeout: 60_000 }, () => {
  it.each(ROWS)("$name: the arrows, Home and End select and move the focus, one Tab stop", async ({ tabs, mount }) => {
    const list = await mount();
    const last = tabs.length - 1;
    act(() => tabOf(list, tabs[0]).focus());
    expectAt(list, tabs, 0);
    const steps: Array<[string, number]> = [
      ["ArrowRight", 1],
      ["ArrowLeft", 0],
      ["ArrowLeft", last],
      ["ArrowRight", 0],
      ["End", last],
      ["Home", 0],
      // Keys that are not the tab list's leave it alone.
      ["ArrowDown", 0],
    ];
    for (const [key, at] of steps) {
      press(key);
      expectAt(list, tabs, at);
    }
  });

  it.each(ROWS)("$name: two keys in one turn act one after the other", async ({ tabs, mount }) => {
    const list = await mount();
    act(() => tabOf(list, tabs[0]).focus());
    // Dispatched before anything renders: the second key reaches the tab the first one focused.
    act(() => {
      press("End");
      press("ArrowLeft");
    });
    expectAt(list, tabs, tabs.length - 2);
    act(() => {
      press("ArrowRight");
      press("Home");
    });
    expectAt(list, tabs, 0);
  });
});
