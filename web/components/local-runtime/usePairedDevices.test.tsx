// @vitest-environment jsdom
// The paired devices against a refresh already out: the service answers that refresh with the list as
// it was before the change, and the page must still end on the change.
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { usePairedDevices } from "@/components/local-runtime/usePairedDevices";
import { RequestsProvider } from "@/lib/requests/provider";
import { held, ok, serviceFetch } from "@/test/harness";

const device = (name: string) => ({ id: "d1", name, platform: "linux", status: "online" });
const other = { id: "d2", name: "Laptop", platform: "linux", status: "online" };

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("paired devices, a change against a refresh already out", () => {
  it.each([
    ["rename", "PATCH /devices/d1", ok({ id: "d1", name: "Studio" }), [device("Studio"), other]],
    ["delete", "DELETE /devices/d1", ok({}), [other]],
  ] as const)("%s: the page ends on the change, and the list is asked again after it", async (verb, route, reply, after) => {
    // The refresh is answered with the list from before the change, and only once the change is in.
    const stale = held(ok({ items: [device("Desk"), other] }));
    const service = serviceFetch({
      "GET /devices": [ok({ items: [device("Desk"), other] }), stale, ok({ items: after })],
      [route]: reply,
    });
    vi.stubGlobal("fetch", service.fetcher);
    const wrapper = ({ children }: { children: ReactNode }) => <RequestsProvider>{children}</RequestsProvider>;
    const { result } = renderHook(() => usePairedDevices(), { wrapper });
    await waitFor(() => expect(result.current.devices.map((d) => d.name)).toEqual(["Desk", "Laptop"]));

    let refreshed!: Promise<void>;
    act(() => {
      refreshed = result.current.loadDevices(true);
    });
    await stale.requested;
    await act(() => (verb === "rename" ? result.current.renameDevice("d1", "Studio") : result.current.deleteDevice("d1")));
    expect(stale.isAborted()).toBe(true);
    await act(async () => stale.release());
    await act(() => refreshed);

    expect(result.current.devices).toEqual(after);
    expect(result.current.isRefreshingDevices).toBe(false);
    // The refresh under way when the change was sent was asked again once the change was answered.
    const asked = service.requests.map((r) => `${r.method} ${r.path}`);
    expect(asked.slice(asked.indexOf(route))).toEqual([route, "GET /devices"]);
  });
});
