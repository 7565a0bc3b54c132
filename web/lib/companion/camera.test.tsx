// @vitest-environment jsdom
import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useCameraStream } from "@/lib/companion/camera";

// A camera the test answers by hand: each request waits until resolve(i) or reject(i, error).
function fakeCamera() {
  const requests: Array<{ resolve: (s: MediaStream) => void; reject: (e: unknown) => void }> = [];
  const streams: Array<{ tracks: Array<{ readyState: string; stop: () => void }> }> = [];
  const getUserMedia = vi.fn(
    () =>
      new Promise<MediaStream>((resolve, reject) => {
        requests.push({ resolve, reject });
      }),
  );
  vi.stubGlobal("navigator", { mediaDevices: { getUserMedia } });
  const grant = async (i: number) => {
    const tracks = [0, 1].map(() => {
      const track = { readyState: "live", stop: () => (track.readyState = "ended") };
      return track;
    });
    streams.push({ tracks });
    await act(async () => requests[i].resolve({ getTracks: () => tracks } as unknown as MediaStream));
  };
  const live = () => streams.flatMap((s) => s.tracks).filter((t) => t.readyState === "live").length;
  return { getUserMedia, requests, grant, live };
}

describe("useCameraStream", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("asks for the camera once when started twice, and its stop leaves no track running", async () => {
    const camera = fakeCamera();
    const { result } = renderHook(() => useCameraStream());
    let first!: Promise<MediaStream | null>;
    let second!: Promise<MediaStream | null>;
    act(() => {
      first = result.current.start();
      second = result.current.start();
    });
    expect(result.current.isStarting).toBe(true);
    expect(await second).toBeNull();
    expect(camera.getUserMedia).toHaveBeenCalledTimes(1);
    await camera.grant(0);
    expect(await first).not.toBeNull();
    expect([result.current.isActive, result.current.isStarting, camera.live()]).toEqual([true, false, 2]);
    // Started again while on: the same stream, nothing asked.
    await act(async () => expect(await result.current.start()).toBe(await first));
    expect(camera.getUserMedia).toHaveBeenCalledTimes(1);

    act(() => result.current.stop());
    expect([result.current.isActive, camera.live()]).toEqual([false, 0]);
  });

  it.each([
    ["stopped", (r: { current: ReturnType<typeof useCameraStream> }) => act(() => r.current.stop())],
    ["unmounted", (_: unknown, unmount: () => void) => unmount()],
  ] as const)("a stream that arrives after the camera was %s while starting is stopped at once", async (_, leave) => {
    const camera = fakeCamera();
    const { result, unmount } = renderHook(() => useCameraStream());
    let started!: Promise<MediaStream | null>;
    act(() => {
      started = result.current.start();
    });
    leave(result, unmount);
    await camera.grant(0);
    expect(await started).toBeNull();
    expect(camera.live()).toBe(0);
  });

  it("a start after a stop that cut one short asks again, and the late stream of the first is still stopped", async () => {
    const camera = fakeCamera();
    const { result } = renderHook(() => useCameraStream());
    act(() => {
      void result.current.start();
    });
    act(() => result.current.stop());
    let again!: Promise<MediaStream | null>;
    act(() => {
      again = result.current.start();
    });
    expect(camera.getUserMedia).toHaveBeenCalledTimes(2);
    await camera.grant(1);
    await camera.grant(0);
    expect(await again).not.toBeNull();
    expect([result.current.isActive, result.current.isStarting, camera.live()]).toEqual([true, false, 2]);
    act(() => result.current.stop());
    expect(camera.live()).toBe(0);
  });

  it("a refused camera leaves it off with the error's message", async () => {
    const camera = fakeCamera();
    const { result } = renderHook(() => useCameraStream());
    let started!: Promise<MediaStream | null>;
    act(() => {
      started = result.current.start();
    });
    await act(async () => camera.requests[0].reject(new Error("Permission denied")));
    expect(await started).toBeNull();
    expect([result.current.isActive, result.current.isStarting, result.current.error]).toEqual([false, false, "Permission denied"]);
  });
});
