import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { draftStorageKey, DRAFT_STORAGE_PREFIX, readStoredDraft } from "@/components/today/text-mode/stored-draft";
import { TaskTextSyncController } from "@/components/today/text-mode/sync-controller";
import { SAVE_DEADLINE_MS } from "@/components/today/text-mode/sync-state";
import { DRAFT_PERSIST_DELAY_MS } from "@/components/today/text-mode/sync-store";
import { RequestStore } from "@/lib/requests/requests";
import type { BatchTreeMutateRequest, BatchTreeMutateResult, DaySectionsView } from "@/lib/tasks/day-records";

const EN = { today: "Today", tomorrow: "Tomorrow" };
// Account u1's entry, and the one entry every account shared in earlier versions.
const KEY = draftStorageKey("today", "u1");
const SHARED_KEY = `${DRAFT_STORAGE_PREFIX}today`;

function task(id: string, title: string, done = false) {
  return {
    id,
    title,
    status: done ? "completed" : "active",
    completed_at: null,
    scheduled_at: null,
    // Every change of a task moves its stamp, as on the service.
    updated_at: `${title}|${done}`,
    steps: [],
  } as unknown as DaySectionsView["today"][number];
}

const snap = (stamp: string, today: Array<[string, string, boolean?]>, tomorrow: Array<[string, string]> = []): DaySectionsView => ({
  today: today.map(([id, title, done]) => task(id, title, done)),
  tomorrow: tomorrow.map(([id, title]) => task(id, title)),
  timezone: "UTC",
  server_snapshot_at: stamp,
});

type Deferred<T> = { resolve: (v: T) => void; reject: (e: unknown) => void };

function fakeService(first: DaySectionsView) {
  const loads: DaySectionsView[] = [first];
  const saves: Array<{ request: BatchTreeMutateRequest } & Deferred<BatchTreeMutateResult>> = [];
  const api = {
    getDaySections: vi.fn(async () => loads[Math.min(api.getDaySections.mock.calls.length - 1, loads.length - 1)]),
    // A request is answered when the test says so, or fails when its caller aborts it, as fetch does.
    batchTreeMutate: vi.fn(
      (request: BatchTreeMutateRequest, signal?: AbortSignal) =>
        new Promise<BatchTreeMutateResult>((resolve, reject) => {
          signal?.addEventListener("abort", () => reject(signal.reason));
          saves.push({ request, resolve, reject });
        }),
    ),
  };
  return { api, loads, saves };
}

function memoryStorage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  };
}

async function started(first: DaySectionsView, stored: Record<string, string> = {}, userId: string | null = "u1", store = new RequestStore()) {
  const service = fakeService(first);
  const storage = memoryStorage(stored);
  const controller = new TaskTextSyncController({ api: service.api, store, timeZone: "UTC", labels: EN, storage, userId, onError: () => {} });
  await controller.load();
  return { controller, storage, ...service };
}

const applied = (snapshot: DaySectionsView): BatchTreeMutateResult => ({
  status: "applied",
  snapshot,
  server_snapshot_at: snapshot.server_snapshot_at,
});

beforeEach(() => vi.useFakeTimers());
// Each test has a request store of its own: a save one test left unanswered holds nothing of the next.
afterEach(() => {
  vi.useRealTimers();
});

describe("saving", () => {
  it("waits 700 ms after the last edit, shows the service's rendering as saved and falls back to idle 1200 ms later", async () => {
    const { controller, saves } = await started(snap("v1", [["t1", "A"]]));
    expect(controller.getState()).toMatchObject({ syncState: "idle", draftText: "Today\n[] A\n\nTomorrow" });

    controller.edit("Today\n[x] A\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(400);
    controller.edit("Today\n[x]   A\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(699);
    expect(saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves).toHaveLength(1);
    expect(saves[0].request.base_snapshot_at).toBe("v1");
    expect(saves[0].request.operations[0]).toMatchObject({ type: "update_task", task_ref: "t1", title: "A", is_completed: true });
    expect(controller.getState().syncState).toBe("saving");

    saves[0].resolve(applied(snap("v2", [["t1", "A", true]])));
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState()).toMatchObject({ syncState: "saved", draftText: "Today\n[x] A\n\nTomorrow", baseSnapshotAt: "v2" });
    await vi.advanceTimersByTimeAsync(1199);
    expect(controller.getState().syncState).toBe("saved");
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.getState().syncState).toBe("idle");
  });

  // The program quits (the page's store is flushed) before the pause after the last key is over.
  it.each([
    ["nothing under way", false],
    ["a save under way, the newer text queued behind it", true],
  ])("a quit sends the typed text at once and waits for its reply: %s", async (_, underWay) => {
    const store = new RequestStore();
    const { controller, saves } = await started(snap("v1", [["t1", "A"]]), {}, "u1", store);
    if (underWay) {
      controller.edit("Today\n[] A\n[] B\n\nTomorrow");
      await vi.advanceTimersByTimeAsync(700);
      expect(saves).toHaveLength(1);
    }
    controller.edit("Today\n[] A\n[] B\n[] C\n\nTomorrow");
    let done = false;
    const flushing = store.flush().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    if (underWay) {
      saves[0].resolve(
        applied(
          snap("v2", [
            ["t1", "A"],
            ["t2", "B"],
          ]),
        ),
      );
      await vi.advanceTimersByTimeAsync(0);
    }
    const last = saves.at(-1)!;
    expect(saves).toHaveLength(underWay ? 2 : 1);
    expect(last.request.operations.map((op) => (op as { title?: string }).title)).toContain("C");
    expect(done).toBe(false);
    last.resolve(
      applied(
        snap(underWay ? "v3" : "v2", [
          ["t1", "A"],
          ["t2", "B"],
          ["t3", "C"],
        ]),
      ),
    );
    // The reply is applied in slices, each a task of its own.
    for (let turn = 0; turn < 20 && !done; turn++) await vi.advanceTimersByTimeAsync(1);
    await flushing;
    expect(controller.getState().syncState).toBe("saved");
  });

  it("keeps a new blank line the user paused on: nothing is saved, so no reply takes the line away", async () => {
    const { controller, saves } = await started(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[] A\n\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toHaveLength(0);
    expect(controller.getState()).toMatchObject({ draftText: "Today\n[] A\n\n\nTomorrow", syncState: "idle" });

    controller.edit("Today\n[] A\nB\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toHaveLength(1);
  });

  it("never sends a second save while one is in flight; the next is built on the reply's snapshot", async () => {
    const { controller, saves } = await started(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[] A\n[] B\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toHaveLength(1);

    // Typing goes on while the first request is out; its timer expires before the reply.
    controller.edit("Today\n[] A\n[] B\n[] C\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toHaveLength(1);

    saves[0].resolve(
      applied(
        snap("v2", [
          ["t1", "A"],
          ["t2", "B"],
        ]),
      ),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toHaveLength(2);
    expect(controller.getState().draftText).toBe("Today\n[] A\n[] B\n[] C\n\nTomorrow");
    const second = saves[1].request;
    expect(second.base_snapshot_at).toBe("v2");
    // B already exists on the service: only C is new.
    expect(second.operations.filter((op) => op.type === "create_task")).toEqual([expect.objectContaining({ title: "C", client_temp_id: "tmp-task-1" })]);
  });

  it("keeps newer typing when a save returns, marks it dirty and saves it 700 ms later", async () => {
    const { controller, saves } = await started(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[] A\n[] B\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    controller.edit("Today\n[] A\n[] B!\n\nTomorrow");
    saves[0].resolve(
      applied(
        snap("v2", [
          ["t1", "A"],
          ["t2", "B"],
        ]),
      ),
    );
    // The reply is applied once the keys have paused.
    await vi.advanceTimersByTimeAsync(200);
    expect(controller.getState()).toMatchObject({ syncState: "dirty", draftText: "Today\n[] A\n[] B!\n\nTomorrow" });
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toHaveLength(2);
    expect(saves[1].request.operations).toContainEqual(expect.objectContaining({ type: "update_task", task_ref: "t2", title: "B!" }));
  });

  it("holds a draft with diagnostics, and keeps a failed save for a retry", async () => {
    const { controller, saves } = await started(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[y] A\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toHaveLength(0);
    expect(controller.getState().syncState).toBe("dirty");
    expect(controller.getDraftAnalysis().diagnostics.map((d) => d.code)).toEqual(["invalid-checkbox"]);

    controller.edit("Today\n[] A2\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    saves[0].reject(new Error("offline"));
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState()).toMatchObject({ syncState: "retryable_error", draftText: "Today\n[] A2\n\nTomorrow" });
    controller.retry();
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toHaveLength(2);
    expect(saves[1].request.base_snapshot_at).toBe("v1");
  });
});

describe("conflicts and remote updates", () => {
  // The change is told beside the editor (the user may be typing); the dialog opens only when asked for.
  it("a conflict reply keeps the draft, raises the notice and stops saving until the user replaces it", async () => {
    const { controller, saves } = await started(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[] A\n[] mine\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    saves[0].resolve({
      status: "conflict",
      snapshot: snap("v5", [
        ["t1", "A"],
        ["t9", "theirs"],
      ]),
      server_snapshot_at: "v5",
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState()).toMatchObject({ syncState: "conflicted", dialogOpen: false, draftText: "Today\n[] A\n[] mine\n\nTomorrow" });
    expect(controller.getState().pendingRemote?.reason).toBe("conflict");

    controller.openDialog();
    expect(controller.getState().dialogOpen).toBe(true);
    controller.cancelDialog();
    controller.edit("Today\n[] A\n[] mine 2\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves).toHaveLength(1);
    expect(controller.getState()).toMatchObject({ syncState: "conflicted", dialogOpen: false });

    controller.replaceWithLatest();
    expect(controller.getState()).toMatchObject({
      syncState: "idle",
      pendingRemote: null,
      draftText: "Today\n[] A\n[] theirs\n\nTomorrow",
      baseSnapshotAt: "v5",
    });
  });

  it("a reload while editing raises a remote update unless the new snapshot renders like the base", async () => {
    const { controller, loads, saves } = await started(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[] A\n[] mine\n\nTomorrow");
    // Same text on a newer stamp: becomes the base silently, and the save goes out against it.
    loads.push(snap("v2", [["t1", "A"]]));
    await controller.reload();
    expect(controller.getState()).toMatchObject({ pendingRemote: null, baseSnapshotAt: "v2" });
    await vi.advanceTimersByTimeAsync(700);
    expect(saves.map((s) => s.request.base_snapshot_at)).toEqual(["v2"]);
    saves[0].resolve(
      applied(
        snap("v3", [
          ["t1", "A"],
          ["t2", "mine"],
        ]),
      ),
    );
    await vi.advanceTimersByTimeAsync(0);

    controller.edit("Today\n[] A\n[] mine\n[] more\n\nTomorrow");
    loads.push(
      snap("v4", [
        ["t1", "A renamed"],
        ["t2", "mine"],
      ]),
    );
    await controller.reload();
    expect(controller.getState()).toMatchObject({ syncState: "conflicted", dialogOpen: false });
    expect(controller.getState().pendingRemote?.reason).toBe("remote_update");
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves).toHaveLength(1);

    // A later snapshot that already says what the draft says (the same lines added elsewhere) leaves
    // nothing to resolve: it becomes the base and nothing is sent.
    loads.push(
      snap("v5", [
        ["t1", "A renamed"],
        ["t2", "mine"],
        ["t3", "more"],
      ]),
    );
    controller.edit("Today\n[] A renamed\n[] mine\n[] more\n\nTomorrow");
    await controller.reload();
    expect(controller.getState()).toMatchObject({ pendingRemote: null, baseSnapshotAt: "v5" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves).toHaveLength(1);
    expect(controller.getState().syncState).not.toBe("conflicted");
  });
});

describe("a save's reply that carries another device's change", () => {
  // The service carries a save out on the day as it is, so its reply may hold a change made on another
  // device after the draft's base: told like a reload that brought it, never merged into the editor. The
  // user's own change comes back as what was sent (spaced and boxed the service's way), and a change the
  // text does not show (a task's effort) is no change to tell.
  it.each([
    {
      name: "a task added on the phone",
      reply: snap("v3", [
        ["t1", "A"],
        ["t9", "theirs"],
        ["t2", "mine"],
      ]),
      told: true,
    },
    {
      name: "a task renamed on the phone",
      reply: snap("v3", [
        ["t1", "A renamed"],
        ["t2", "mine"],
      ]),
      told: true,
    },
    {
      name: "the user's own change alone",
      reply: snap("v3", [
        ["t1", "A"],
        ["t2", "mine"],
      ]),
      told: false,
    },
    {
      name: "an effort changed on the phone",
      reply: {
        ...snap("v3", [
          ["t1", "A"],
          ["t2", "mine"],
        ]),
        today: snap("v3", [
          ["t1", "A"],
          ["t2", "mine"],
        ]).today.map((t) => ({ ...t, updated_at: "moved" })),
      },
      told: false,
    },
  ])("$name", async ({ reply, told }) => {
    const { controller, saves, loads } = await started(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[] A\n[]   mine\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toHaveLength(1);
    // Typing goes on while the save is under way.
    controller.edit("Today\n[] A\n[]   mine!\n\nTomorrow");
    saves[0].resolve(applied(reply));
    // The reply is applied once the keys pause.
    await vi.advanceTimersByTimeAsync(200);
    const state = controller.getState();
    expect(state.data).toBe(reply);
    if (!told) {
      expect(state).toMatchObject({ pendingRemote: null, baseSnapshotAt: "v3", syncState: "dirty" });
      await vi.advanceTimersByTimeAsync(700);
      expect(saves).toHaveLength(2);
      expect(saves[1].request.base_snapshot_at).toBe("v3");
      return;
    }
    // The draft, with what was typed meanwhile, stays; nothing more is sent until the user decides.
    expect(state).toMatchObject({ syncState: "conflicted", dialogOpen: false, draftText: "Today\n[] A\n[]   mine!\n\nTomorrow" });
    expect(state.pendingRemote).toMatchObject({ reason: "remote_update", snapshot: reply });
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves).toHaveLength(1);
    // A reload of that same day changes nothing; taking the latest brings both changes in.
    loads.push(reply);
    await controller.reload();
    expect(controller.getState().pendingRemote?.snapshot).toBe(reply);
    controller.replaceWithLatest();
    expect(controller.getState()).toMatchObject({ pendingRemote: null, syncState: "idle", baseSnapshotAt: "v3" });
    expect(controller.getState().draftText).toBe(`Today\n${reply.today.map((t) => `[] ${t.title}`).join("\n")}\n\nTomorrow`);
  });
});

describe("the stored draft", () => {
  it("restores a draft written on the loaded snapshot and saves it with that snapshot's stamp", async () => {
    const stored = {
      [KEY]: JSON.stringify({ text: "今天\n[] A\n[] B\n\n明天", baseSnapshotAt: "v1", headerLabels: { today: "今天", tomorrow: "明天" }, userId: "u1" }),
    };
    const { controller, saves, storage } = await started(snap("v1", [["t1", "A"]]), stored);
    // Written under Chinese headers, shown under the current ones.
    expect(controller.getState()).toMatchObject({ restoredDraft: true, syncState: "dirty", draftText: "Today\n[] A\n[] B\n\nTomorrow" });
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toHaveLength(1);
    expect(saves[0].request.base_snapshot_at).toBe("v1");
    saves[0].resolve(
      applied(
        snap("v2", [
          ["t1", "A"],
          ["t2", "B"],
        ]),
      ),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(storage.map.has(KEY)).toBe(false);
  });

  it("treats a draft written on another snapshot as a conflict the user resolves, never diffing it against the new one", async () => {
    // Since the draft was written, task t2 was added elsewhere; the draft does not know it.
    const stored = { [KEY]: JSON.stringify({ text: "Today\n[] A edited\n\nTomorrow", baseSnapshotAt: "v1", headerLabels: EN, userId: "u1" }) };
    const { controller, saves, loads } = await started(
      snap("v3", [
        ["t1", "A"],
        ["t2", "added elsewhere"],
      ]),
      stored,
    );
    expect(controller.getState()).toMatchObject({ restoredDraft: true, syncState: "conflicted", dialogOpen: false });
    await vi.advanceTimersByTimeAsync(5000);
    controller.edit("Today\n[] A edited twice\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toHaveLength(0);
    // A later snapshot that renders like the base does not lift it either.
    loads.push(
      snap("v4", [
        ["t1", "A"],
        ["t2", "added elsewhere"],
      ]),
    );
    await controller.reload();
    await vi.advanceTimersByTimeAsync(5000);
    expect(saves).toHaveLength(0);
    expect(controller.getState().pendingRemote?.staleDraft).toBe(true);

    controller.replaceWithLatest();
    expect(controller.getState().draftText).toBe("Today\n[] A\n[] added elsewhere\n\nTomorrow");
  });

  const typed = "Today\n[] A\n[] typed\n\nTomorrow";
  const entry = (userId?: string, text = typed) => JSON.stringify({ text, baseSnapshotAt: "v1", ...(userId ? { userId } : {}) });
  const U2_KEY = draftStorageKey("today", "u2");
  // Each row: what the window holds, what account u1 (or nobody) is shown, and which entries remain.
  it.each<[string, Record<string, string>, string | null, string[], (string | null)?]>([
    ["this account's: restored", { [KEY]: entry("u1") }, typed, [KEY]],
    ["this account's, equal to the service's rendering: dropped", { [KEY]: entry("u1", "Today\n[] A\n\nTomorrow") }, null, []],
    ["another account's: not shown and kept for it", { [U2_KEY]: entry("u2") }, null, [U2_KEY]],
    ["this account's under the shared key of earlier versions: restored and moved to its own", { [SHARED_KEY]: entry("u1") }, typed, [KEY]],
    ["another account's under the shared key: not shown and left for it", { [SHARED_KEY]: entry("u2") }, null, [SHARED_KEY]],
    ["one naming no account (older versions): not shown and left", { [SHARED_KEY]: entry() }, null, [SHARED_KEY]],
    ["plain text (older versions, no account): not shown and left", { [SHARED_KEY]: typed }, null, [SHARED_KEY]],
    ["JSON without a text: ignored", { [KEY]: JSON.stringify({ draft: "x" }) }, null, []],
    ["read with nobody signed in: ignored and left", { [KEY]: entry("u1"), [SHARED_KEY]: entry("u1") }, null, [KEY, SHARED_KEY], null],
  ])("a stored entry: %s", async (_name, stored, expected, remaining, userId = "u1") => {
    const { controller, storage } = await started(snap("v1", [["t1", "A"]]), stored, userId);
    expect(controller.getState().restoredDraft).toBe(expected !== null);
    expect(controller.getState().draftText).toBe(expected ?? "Today\n[] A\n\nTomorrow");
    expect(controller.getState().syncState).toBe(expected ? "dirty" : "idle");
    expect([...storage.map.keys()].sort()).toEqual([...remaining].sort());
  });

  it("keeps two accounts' drafts apart in one window: each writes, reads and removes only its own", async () => {
    const storage = memoryStorage();
    const open = async (userId: string, first: DaySectionsView) => {
      const service = fakeService(first);
      const controller = new TaskTextSyncController({
        api: service.api,
        store: new RequestStore(),
        timeZone: "UTC",
        labels: EN,
        storage,
        userId,
        onError: () => {},
      });
      await controller.load();
      return { controller, ...service };
    };
    const ada = await open("u1", snap("v1", [["t1", "A"]]));
    ada.controller.edit("Today\n[] A\n[] Ada's\n\nTomorrow");
    ada.controller.dispose();
    // Bob opens the mode on his own day, types and saves; Ada's draft is neither shown nor touched.
    const bob = await open("u2", snap("b1", [["b", "B"]]));
    expect(bob.controller.getState()).toMatchObject({ restoredDraft: false, draftText: "Today\n[] B\n\nTomorrow" });
    bob.controller.edit("Today\n[] B\n[] Bob's\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    expect(readStoredDraft(storage.getItem(U2_KEY))?.text).toContain("Bob's");
    bob.saves[0].resolve(
      applied(
        snap("b2", [
          ["b", "B"],
          ["b2", "Bob's"],
        ]),
      ),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(storage.getItem(U2_KEY)).toBeNull();
    bob.controller.dispose();
    expect(readStoredDraft(storage.getItem(KEY))).toMatchObject({ text: "Today\n[] A\n[] Ada's\n\nTomorrow", userId: "u1" });
    // Ada comes back to her draft.
    const again = await open("u1", snap("v1", [["t1", "A"]]));
    expect(again.controller.getState()).toMatchObject({ restoredDraft: true, draftText: "Today\n[] A\n[] Ada's\n\nTomorrow" });
  });

  it("writes typed text once the keys pause, and at once when the page is left or the editor closes", async () => {
    const { controller, storage } = await started(snap("v1", [["t1", "A"]]));
    const stored = () => readStoredDraft(storage.map.get(KEY) ?? null)?.text;
    controller.edit("Today\n[] A\n[] B\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(100);
    controller.edit("Today\n[] A\n[] Bc\n\nTomorrow");
    expect(storage.map.has(KEY)).toBe(false);
    await vi.advanceTimersByTimeAsync(DRAFT_PERSIST_DELAY_MS);
    expect(stored()).toBe("Today\n[] A\n[] Bc\n\nTomorrow");

    controller.edit("Today\n[] A\n[] Bcd\n\nTomorrow");
    controller.flushDraft();
    expect(stored()).toBe("Today\n[] A\n[] Bcd\n\nTomorrow");
    controller.edit("Today\n[] A\n[] Bcde\n\nTomorrow");
    controller.dispose();
    expect(stored()).toBe("Today\n[] A\n[] Bcde\n\nTomorrow");
  });

  it("writes the draft under this account, and nothing while nobody is signed in", async () => {
    const mine = await started(snap("v1", [["t1", "A"]]));
    mine.controller.edit("Today\n[] A\n[] B\n\nTomorrow");
    mine.controller.dispose();
    expect(readStoredDraft(mine.storage.getItem(KEY))).toMatchObject({ text: "Today\n[] A\n[] B\n\nTomorrow", userId: "u1" });
    const nobody = await started(snap("v1", [["t1", "A"]]), {}, null);
    nobody.controller.edit("Today\n[] A\n[] B\n\nTomorrow");
    nobody.controller.dispose();
    expect(nobody.storage.map.size).toBe(0);
  });

  it("keeps the same diagnostics list while the findings stay the same", async () => {
    const { controller } = await started(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[y] A\n\nTomorrow");
    const first = controller.getDraftAnalysis().diagnostics;
    expect(first).toHaveLength(1);
    controller.edit("Today\n[y] Ab\n\nTomorrow");
    expect(controller.getDraftAnalysis().diagnostics).toBe(first);
    controller.edit("Today\n[] Ab\n[y] B\n\nTomorrow");
    expect(controller.getDraftAnalysis().diagnostics).toEqual([expect.objectContaining({ code: "invalid-checkbox", lineNumber: 3 })]);
  });

  it("reads stored entries defensively", () => {
    expect(readStoredDraft(null)).toBeNull();
    expect(readStoredDraft('{"text":"x","baseSnapshotAt":5,"headerLabels":{"today":1}}')).toEqual({
      text: "x",
      baseSnapshotAt: null,
      headerLabels: null,
      userId: null,
    });
    expect(readStoredDraft('{"text":"x","userId":7}')?.userId).toBeNull();
    expect(readStoredDraft("x".repeat(2_000_001))).toBeNull();
  });
});

describe("saves that do not come back in time, or come back late", () => {
  // The snapshot once the task B typed under A is saved.
  const bothSaved = () =>
    snap("v2", [
      ["t1", "A"],
      ["t2", "B"],
    ]);

  it("gives up a save at its deadline as a failure that can be retried, and the next save goes through", async () => {
    const { controller, saves } = await started(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[x] A\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    expect(controller.getState().syncState).toBe("saving");
    await vi.advanceTimersByTimeAsync(SAVE_DEADLINE_MS);
    expect(controller.getState().syncState).toBe("retryable_error");
    controller.edit("Today\n[x] A!\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toHaveLength(2);
    saves[1].resolve(applied(snap("v2", [["t1", "A!", true]])));
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState()).toMatchObject({ syncState: "saved", draftText: "Today\n[x] A!\n\nTomorrow" });
  });

  it("takes a conflict whose snapshot already holds the draft (a given-up save that landed after all) as saved", async () => {
    const { controller, saves } = await started(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[] A\nB\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    saves[0].resolve({ status: "conflict", snapshot: bothSaved(), server_snapshot_at: "v2", conflict: { message: "changed" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState()).toMatchObject({ syncState: "saved", pendingRemote: null, draftText: "Today\n[] A\n[] B\n\nTomorrow", baseSnapshotAt: "v2" });
  });

  it.each([
    ["nothing typed after the save: the stored draft goes", "Today\n[] A\nB\n\nTomorrow", null],
    ["more typed after the save: it is kept against the new snapshot", "Today\n[] A\nB\nC\n\nTomorrow", "v2"],
  ])("a reply after the page was left rebases the stored draft: %s", async (_name, last, storedBase) => {
    const { controller, saves, storage } = await started(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[] A\nB\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    if (last !== "Today\n[] A\nB\n\nTomorrow") controller.edit(last);
    controller.dispose();
    expect(readStoredDraft(storage.getItem(KEY))?.baseSnapshotAt).toBe("v1");
    saves[0].resolve(applied(bothSaved()));
    await vi.advanceTimersByTimeAsync(0);
    const stored = readStoredDraft(storage.getItem(KEY));
    expect(stored?.baseSnapshotAt ?? null).toBe(storedBase);
    if (storedBase) expect(stored?.text).toBe(last);
  });

  // A refresh of the day and a save, in every order of asking and answering: a refresh under way when
  // the save starts may be answered with the day before the save, so it is asked again after the save's
  // reply; one asked while the save is on its way is sent after that reply. Neither takes the saved line
  // back, raises a remote change or leaves the refresh spinning.
  it.each<[string, "before" | "during", "save first" | "refresh first"]>([
    ["asked before the save, its old day answered after the save's reply", "before", "save first"],
    ["asked before the save, its old day answered before the save's reply", "before", "refresh first"],
    ["asked while the save is on its way", "during", "save first"],
  ])("keeps the saved line when a refresh of the day is %s", async (_name, asked, first) => {
    const { controller, api, loads, saves } = await started(snap("v1", [["t1", "A"]]));
    loads.push(bothSaved());
    let answer: ((view: DaySectionsView) => void) | null = null;
    api.getDaySections.mockImplementationOnce(() => new Promise<DaySectionsView>((resolve) => (answer = resolve)));
    controller.edit("Today\n[] A\nB\n\nTomorrow");
    let refreshed: Promise<void> | null = null;
    if (asked === "before") {
      await vi.advanceTimersByTimeAsync(600);
      refreshed = controller.refresh();
      await vi.advanceTimersByTimeAsync(0);
      expect(answer).not.toBeNull();
    }
    await vi.advanceTimersByTimeAsync(700);
    expect(controller.getState().syncState).toBe("saving");
    if (asked === "during") {
      refreshed = controller.refresh();
      await vi.advanceTimersByTimeAsync(0);
      // Not sent while the save is on its way.
      expect(api.getDaySections).toHaveBeenCalledTimes(1);
    }
    const landSave = async () => {
      saves[0].resolve(applied(bothSaved()));
      await vi.advanceTimersByTimeAsync(0);
    };
    const oldDay = async () => {
      // Asked after the save's reply, the service has the saved line.
      answer?.(asked === "during" ? bothSaved() : snap("v1", [["t1", "A"]]));
      await vi.advanceTimersByTimeAsync(0);
    };
    if (first === "save first") {
      await landSave();
      await oldDay();
    } else {
      await oldDay();
      expect(controller.getState()).toMatchObject({ syncState: "saving", draftText: "Today\n[] A\nB\n\nTomorrow", pendingRemote: null });
      await landSave();
    }
    await refreshed;
    expect(controller.getState()).toMatchObject({
      syncState: "saved",
      draftText: "Today\n[] A\n[] B\n\nTomorrow",
      baseSnapshotAt: "v2",
      pendingRemote: null,
      refreshing: false,
    });
  });

  it("drops a stored draft from an older snapshot that says what the loaded snapshot says (its save landed)", async () => {
    const stored = { [KEY]: JSON.stringify({ text: "Today\n[] A\nB \n\nTomorrow", baseSnapshotAt: "v1", headerLabels: EN, userId: "u1" }) };
    const { controller, storage } = await started(bothSaved(), stored);
    expect(controller.getState()).toMatchObject({ syncState: "idle", restoredDraft: false, pendingRemote: null });
    expect(storage.getItem(KEY)).toBeNull();
  });
});

describe("a save's reply, read and applied between the frames", () => {
  // Slices run when the test says (in the page, after a painted frame).
  async function startedWithFrames(first: DaySectionsView, store = new RequestStore()) {
    const service = fakeService(first);
    const storage = memoryStorage();
    const writes = vi.fn(storage.setItem);
    const frames: Array<() => void> = [];
    const idle = (run: () => void) => {
      frames.push(run);
      return () => frames.splice(frames.indexOf(run) >>> 0, 1);
    };
    const controller = new TaskTextSyncController({
      api: service.api,
      store,
      timeZone: "UTC",
      labels: EN,
      storage: { ...storage, setItem: writes },
      userId: "u1",
      onError: () => {},
      idle,
    });
    await controller.load();
    const nextFrame = async () => {
      frames.shift()?.();
      await vi.advanceTimersByTimeAsync(0);
    };
    return { controller, storage, writes, frames, nextFrame, ...service };
  }
  const asText = (result: BatchTreeMutateResult) => ({ replyText: JSON.stringify(result) }) as unknown as BatchTreeMutateResult;
  const two = () =>
    snap("v2", [
      ["t1", "A"],
      ["t2", "B"],
    ]);

  it("applies a reply given as text once its slices have run, and not before", async () => {
    const { controller, saves, frames, nextFrame } = await startedWithFrames(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[] A\n[] B\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    saves[0].resolve(asText(applied(two())));
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState()).toMatchObject({ syncState: "saving", baseSnapshotAt: "v1" });
    while (frames.length) await nextFrame();
    expect(controller.getState()).toMatchObject({ syncState: "saved", baseSnapshotAt: "v2", draftText: "Today\n[] A\n[] B\n\nTomorrow" });
    expect(controller.getState().baseDocument?.lines.find((line) => line.title === "B")?.nodeId).toBe("t2");
  });

  // Whatever needs the base the reply brings applies it first: a save asked at once, a reload's answer
  // (which would otherwise be taken for a change made elsewhere), leaving the page.
  it.each<[string, "save now" | "reload" | "leave"]>([
    ["a save asked at once builds on it", "save now"],
    ["a reload answered meanwhile is no change made elsewhere", "reload"],
    ["leaving the page settles the stored draft with it", "leave"],
  ])("a reply still waiting for its slices is applied first: %s", async (_name, next) => {
    const { controller, saves, frames, loads, storage } = await startedWithFrames(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[] A\n[] B\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    controller.edit("Today\n[] A\n[] B\n[] C\n\nTomorrow");
    saves[0].resolve(asText(applied(two())));
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState()).toMatchObject({ syncState: "saving", baseSnapshotAt: "v1" });
    if (next === "save now") {
      controller.saveNow();
      await vi.advanceTimersByTimeAsync(0);
      expect(saves).toHaveLength(2);
      expect(saves[1].request.base_snapshot_at).toBe("v2");
      expect(saves[1].request.operations.filter((op) => op.type === "create_task").map((op) => (op as { title?: string }).title)).toEqual(["C"]);
    } else if (next === "reload") {
      loads.push(two());
      await controller.reload();
      expect(controller.getState()).toMatchObject({ pendingRemote: null, baseSnapshotAt: "v2", draftText: "Today\n[] A\n[] B\n[] C\n\nTomorrow" });
      expect(controller.getState().syncState).not.toBe("conflicted");
    } else {
      controller.dispose();
      expect(readStoredDraft(storage.map.get(KEY) ?? null)).toMatchObject({ text: "Today\n[] A\n[] B\n[] C\n\nTomorrow", baseSnapshotAt: "v2" });
    }
    expect(frames).toHaveLength(0);
  });

  it("waits for a pause in the keys, and no longer than two seconds, before applying a reply", async () => {
    const { controller, saves, frames, nextFrame } = await startedWithFrames(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[] A\n[] B\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    saves[0].resolve(asText(applied(two())));
    // A word typed as the reply lands: a key every 100 ms.
    for (const key of ["C", "Cx", "Cxy"]) {
      controller.edit(`Today\n[] A\n[] B\n[] ${key}\n\nTomorrow`);
      await vi.advanceTimersByTimeAsync(100);
      expect(frames).toHaveLength(0);
    }
    await vi.advanceTimersByTimeAsync(50);
    expect(frames).toHaveLength(1);
    while (frames.length) await nextFrame();
    expect(controller.getState()).toMatchObject({ syncState: "dirty", baseSnapshotAt: "v2" });

    // Typing that never pauses holds a reply back two seconds at most.
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toHaveLength(2);
    saves[1].resolve(
      asText(
        applied(
          snap("v3", [
            ["t1", "A"],
            ["t2", "B"],
            ["t3", "Cxy"],
          ]),
        ),
      ),
    );
    for (let key = 0; key < 25 && !frames.length; key++) {
      controller.edit(`Today\n[] A\n[] B\n[] Cxy\n[] ${"z".repeat(key + 1)}\n\nTomorrow`);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(frames).toHaveLength(1);
    while (frames.length) await nextFrame();
    expect(controller.getState().baseSnapshotAt).toBe("v3");
  });

  it("a save due while a reply still waits for its frames goes once the reply is applied, built on its base", async () => {
    const { controller, saves, frames, nextFrame } = await startedWithFrames(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[] A\n[] B\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    controller.edit("Today\n[] A\n[] B\n[] C\n\nTomorrow");
    saves[0].resolve(asText(applied(two())));
    await vi.advanceTimersByTimeAsync(700);
    // Not applied in one go for the save: the reply keeps its frames, and the save waits for it.
    expect(frames.length).toBeGreaterThan(0);
    expect(saves).toHaveLength(1);
    while (frames.length) await nextFrame();
    expect(saves).toHaveLength(2);
    expect(saves[1].request.base_snapshot_at).toBe("v2");
    expect(saves[1].request.operations.filter((op) => op.type === "create_task").map((op) => (op as { title?: string }).title)).toEqual(["C"]);
  });

  it("waits for no frame while the page quits: the reply is applied and the typing behind it saved", async () => {
    const store = new RequestStore();
    const { controller, saves, frames } = await startedWithFrames(snap("v1", [["t1", "A"]]), store);
    controller.edit("Today\n[] A\n[] B\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    controller.edit("Today\n[] A\n[] B\n[] C\n\nTomorrow");
    let done = false;
    const flushing = store.flush().then(() => (done = true));
    saves[0].resolve(asText(applied(two())));
    for (let turn = 0; turn < 20 && saves.length < 2; turn++) await vi.advanceTimersByTimeAsync(1);
    expect(saves).toHaveLength(2);
    saves[1].resolve(
      asText(
        applied(
          snap("v3", [
            ["t1", "A"],
            ["t2", "B"],
            ["t3", "C"],
          ]),
        ),
      ),
    );
    for (let turn = 0; turn < 20 && !done; turn++) await vi.advanceTimersByTimeAsync(1);
    await flushing;
    expect(frames).toHaveLength(0);
    expect(controller.getState()).toMatchObject({ syncState: "saved", baseSnapshotAt: "v3" });
  });

  // Ctrl+S, then more typing while that save is out, then a quit: on a big day the reply takes many
  // slices, and the flush must wait for them and for the save they let go. Every step of the work is
  // made to outlast a slice, as on a slow machine.
  it.each([100, 2000])("a quit waits for a Ctrl+S save and the save its reply lets go (%i tasks)", async (count) => {
    const store = new RequestStore();
    const rows = Array.from({ length: count }, (_, i): [string, string] => [`t${i}`, `Task ${i}`]);
    const { controller, saves, frames } = await startedWithFrames(snap("v1", rows), store);
    const text = (extra: string[]) => `Today\n${[...rows.map(([, title]) => title), ...extra].map((title) => `[] ${title}`).join("\n")}\n\nTomorrow`;
    controller.edit(text(["Saved"]));
    controller.saveNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toHaveLength(1);
    controller.edit(text(["Saved", "Typed after"]));
    let clock = performance.now();
    const slow = vi.spyOn(performance, "now").mockImplementation(() => (clock += 1));
    try {
      let done = false;
      const flushing = store.flush().then(() => (done = true));
      saves[0].resolve(asText(applied(snap("v2", [...rows, ["n1", "Saved"]]))));
      for (let turn = 0; turn < 100_000 && saves.length < 2 && !done; turn++) await vi.advanceTimersByTimeAsync(1);
      expect(done).toBe(false);
      expect(saves).toHaveLength(2);
      const created = saves[1].request.operations.filter((op) => op.type === "create_task").map((op) => (op as { title?: string }).title);
      expect(created).toEqual(["Typed after"]);
      saves[1].resolve(asText(applied(snap("v3", [...rows, ["n1", "Saved"], ["n2", "Typed after"]]))));
      for (let turn = 0; turn < 100_000 && !done; turn++) await vi.advanceTimersByTimeAsync(1);
      await flushing;
    } finally {
      slow.mockRestore();
    }
    expect(frames).toHaveLength(0);
    expect(controller.getState()).toMatchObject({ syncState: "saved", baseSnapshotAt: "v3" });
  });

  it("keeps the draft for a retry when the reply's text is no reply", async () => {
    const { controller, saves, frames, nextFrame } = await startedWithFrames(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[] A\n[] B\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    saves[0].resolve({ replyText: '{"status":"applied","snapshot":' } as unknown as BatchTreeMutateResult);
    await vi.advanceTimersByTimeAsync(0);
    while (frames.length) await nextFrame();
    expect(controller.getState()).toMatchObject({ syncState: "retryable_error", draftText: "Today\n[] A\n[] B\n\nTomorrow", baseSnapshotAt: "v1" });
    controller.retry();
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toHaveLength(2);
  });

  it("writes the stored draft again only when it changes, not when the badge does", async () => {
    const { controller, saves, writes, frames, nextFrame } = await startedWithFrames(snap("v1", [["t1", "A"]]));
    controller.edit("Today\n[] A\n[] B\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(700);
    expect(controller.getState().syncState).toBe("saving");
    // Typed while the save is out: the newer draft is written once, when the keys pause.
    controller.edit("Today\n[] A\n[] B\n[] C\n\nTomorrow");
    await vi.advanceTimersByTimeAsync(300);
    expect(writes).toHaveBeenCalledTimes(2);
    // The reply moves the base: the draft is written on its stamp.
    saves[0].resolve(asText(applied(two())));
    await vi.advanceTimersByTimeAsync(0);
    while (frames.length) await nextFrame();
    expect(controller.getState().syncState).toBe("dirty");
    expect(writes).toHaveBeenCalledTimes(3);
    expect(writes.mock.calls[2][1]).toContain('"baseSnapshotAt":"v2"');
    // Saving it again ("dirty", then "saving") writes nothing more.
    await vi.advanceTimersByTimeAsync(700);
    expect(saves).toHaveLength(2);
    expect(controller.getState().syncState).toBe("saving");
    expect(writes).toHaveBeenCalledTimes(3);
  });
});

describe("a long day's findings and save, worked out between the frames", () => {
  // A clock that moves a millisecond whenever it is read, so that work on a long day takes several of
  // the slices the controller cuts it into, whatever the machine.
  beforeEach(() => {
    let now = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (now += 1));
  });
  afterEach(() => vi.restoreAllMocks());

  const DAY = Array.from({ length: 2000 }, (_, i) => [`t${i}`, `Task ${i}`] as [string, string]);
  const dayText = (titles: Array<[string, string]>) => `Today\n${titles.map(([, title]) => `[] ${title}`).join("\n")}\n\nTomorrow`;
  const renamed = (index: number, title: string) => DAY.map(([id, old], i) => [id, i === index ? title : old] as [string, string]);

  async function longDay() {
    const service = fakeService(snap("v1", DAY));
    const frames: Array<() => void> = [];
    const idle = (run: () => void) => {
      frames.push(run);
      return () => frames.splice(frames.indexOf(run) >>> 0, 1);
    };
    const controller = new TaskTextSyncController({
      api: service.api,
      store: new RequestStore(),
      timeZone: "UTC",
      labels: EN,
      userId: "u1",
      onError: () => {},
      idle,
    });
    await controller.load();
    // Runs the frames due until `done` says so; answers how many ran.
    const framesUntil = async (done: () => boolean) => {
      let ran = 0;
      for (let turn = 0; turn < 5000 && !done(); turn++) {
        if (frames.length) {
          frames.shift()?.();
          ran++;
        }
        await vi.advanceTimersByTimeAsync(frames.length ? 0 : 10);
      }
      return ran;
    };
    return { controller, frames, framesUntil, ...service };
  }

  it("builds a save over several frames; a key typed meanwhile goes first, stays in the editor and is saved next", async () => {
    const { controller, saves, framesUntil } = await longDay();
    const first = dayText(renamed(1500, "Task 1500 abc"));
    controller.edit(first);
    await vi.advanceTimersByTimeAsync(700);
    // Due, but not built in one go.
    expect(saves).toHaveLength(0);
    // The user types on while it is built.
    const second = dayText(renamed(1500, "Task 1500 abcd"));
    controller.edit(second);
    expect(await framesUntil(() => saves.length === 1)).toBeGreaterThan(1);
    expect(saves[0].request.operations.find((op) => op.type === "update_task" && op.task_ref === "t1500")).toMatchObject({ title: "Task 1500 abc" });
    expect(controller.getState().draftText).toBe(second);

    saves[0].resolve(applied(snap("v2", renamed(1500, "Task 1500 abc"))));
    await framesUntil(() => controller.getState().baseSnapshotAt === "v2");
    expect(controller.getState()).toMatchObject({ syncState: "dirty", draftText: second });
    await vi.advanceTimersByTimeAsync(700);
    await framesUntil(() => saves.length === 2);
    expect(saves[1].request).toMatchObject({ base_snapshot_at: "v2" });
    expect(saves[1].request.operations.find((op) => op.type === "update_task" && op.task_ref === "t1500")).toMatchObject({ title: "Task 1500 abcd" });
  });

  it("shows a draft's findings once worked out between frames, and calls off those of a text already changed again", async () => {
    const { controller, frames, framesUntil } = await longDay();
    const broken = dayText(DAY).replace("[] Task 1999", "[x]Task 1999");
    controller.edit(broken);
    await vi.advanceTimersByTimeAsync(150);
    expect(frames.length).toBeGreaterThan(0);
    expect(controller.getState().diagnostics).toEqual([]);
    // Mended before its findings were shown: they are never shown.
    controller.edit(dayText(DAY).replace("[] Task 1999", "[x] Task 1999"));
    expect(frames).toHaveLength(0);
    controller.edit(broken);
    await vi.advanceTimersByTimeAsync(150);
    expect(await framesUntil(() => controller.getState().diagnostics.length > 0)).toBeGreaterThan(1);
    expect(controller.getState().diagnostics).toEqual([expect.objectContaining({ code: "invalid-checkbox", lineNumber: 2001 })]);
  });
});
