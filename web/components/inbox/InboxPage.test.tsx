// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { held, ok, releaseInOrder, renderPage, settle, setUpPageTests, signedIn, stubService } from "@/test/harness";
import { pressLater } from "@/test/press-time";
import { InboxPage } from "@/components/inbox/InboxPage";
import { requestPageRefresh } from "@/lib/tasks/refresh";
const item = (id: string, content: string) => ({ id, content, category: "pending", source: "text", created_at: "2026-01-01T00:00:00Z" });

describe("InboxPage", { timeout: 30_000 }, () => {
  setUpPageTests();

  // A list load that is on its way when the user adds an item: a list asked before the add and
  // answered after it does not hold the new item and is asked again; one answered before the add is
  // simply the older list. Either way the new item stays in view.
  it.each<[string, "list first" | "add first"]>([
    ["the list answers before the add", "list first"],
    ["the list answers after the add", "add first"],
  ])("keeps a captured item when a list load asked before the capture answers late: %s", async (_name, order) => {
    const seed = ok({ items: [item("i1", "Seed")], unprocessed_count: 1 });
    const table: Record<string, unknown> = { ...signedIn(), "GET /inbox": seed };
    stubService(table as never);
    renderPage(<InboxPage />, { url: "/inbox/" });
    await screen.findByText("Seed");

    // A reload the page asks for (another page flagged the inbox), held; then the user adds an item.
    const stale = held(seed);
    const add = held(ok(item("i2", "Buy stamps")));
    table["GET /inbox"] = [stale, ok({ items: [item("i2", "Buy stamps"), item("i1", "Seed")], unprocessed_count: 2 })];
    table["POST /inbox"] = add;
    act(() => requestPageRefresh("inbox"));
    await stale.requested;
    const input = screen.getByRole("textbox", { name: "Drop a thought here and press Enter" });
    fireEvent.change(input, { target: { value: "Buy stamps" } });
    fireEvent.click(screen.getByRole("button", { name: "Add to inbox" }));
    await add.requested;
    await releaseInOrder(order === "list first" ? [stale, add] : [add, stale]);
    await waitFor(() => expect(screen.getAllByText("Buy stamps").length).toBeGreaterThan(0));
    await settle();
    expect(screen.getAllByText("Buy stamps").length).toBeGreaterThan(0);
    expect(screen.getAllByText("Seed").length).toBeGreaterThan(0);
  });
});

describe("InboxPage: saving an item", { timeout: 30_000 }, () => {
  setUpPageTests();
  const seed = { ...item("i1", "Read the lease"), category: "pending" };
  const open = async (table: Record<string, unknown>) => {
    const service = stubService({ ...signedIn(), "GET /inbox": ok({ items: [seed], unprocessed_count: 1 }), ...table } as never);
    const { container } = renderPage(<InboxPage />, { url: "/inbox/" });
    fireEvent.click(await screen.findByText("Read the lease"));
    const panel = await screen.findByRole("complementary", { name: "Organize item" });
    const card = () => container.querySelector<HTMLElement>('li[data-item-id="i1"]')!;
    return { service, panel: within(panel), card };
  };

  // A save pressed while the one before it is on its way is no press; once that reply is shown, the next
  // save carries what the panel then holds.
  it("ignores a save pressed during the one on its way; the next one carries the newer category", async () => {
    const idea = held(ok({ ...seed, category: "idea" }));
    const { service, panel, card } = await open({ "PATCH /inbox/i1": [idea, ok({ ...seed, category: "task" })] });
    fireEvent.click(panel.getByRole("button", { name: "Idea" }));
    fireEvent.click(panel.getByRole("button", { name: "Save changes" }));
    await idea.requested;
    fireEvent.click(panel.getByRole("button", { name: "Task" }));
    pressLater();
    fireEvent.click(panel.getByRole("button", { name: "Save changes" }));
    idea.release();
    await waitFor(() => expect(within(card()).getByText("Idea")).toBeTruthy());
    await settle();
    const patches = () => service.requests.filter((r) => r.method === "PATCH").map((r) => (r.body as { category: string }).category);
    expect(patches()).toEqual(["idea"]);
    // The panel still holds the newer choice, and its Save now sends it.
    expect(panel.getByRole("button", { name: "Task" }).getAttribute("aria-pressed")).toBe("true");
    pressLater();
    fireEvent.click(panel.getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(within(card()).getByText("Task")).toBeTruthy());
    expect(patches()).toEqual(["idea", "task"]);
  });

  // A double-click on Save sends once and moves nothing under the pointer; Delete asks in the app's own
  // dialog with the focus on Cancel, so an Enter that follows does not delete.
  it("sends one save for a double-click and asks before deleting with the focus on Cancel", async () => {
    const saved = held(ok({ ...seed, category: "idea" }));
    const { service, panel } = await open({ "PATCH /inbox/i1": saved, "DELETE /inbox/i1": ok() });
    const confirmSpy = vi.spyOn(window, "confirm");
    fireEvent.click(panel.getByRole("button", { name: "Idea" }));
    const save = panel.getByRole("button", { name: "Save changes" });
    fireEvent.click(save);
    fireEvent.click(save);
    saved.release();
    await settle();
    expect(panel.getByRole("button", { name: "Save changes" })).toBe(save);
    expect(save.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(save);
    await settle();
    expect(service.requests.filter((r) => r.method === "PATCH")).toHaveLength(1);

    fireEvent.click(panel.getByRole("button", { name: "Delete" }));
    const dialog = await screen.findByRole("alertdialog", { name: "Delete this item?" });
    await waitFor(() => expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Cancel" })));
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(service.requests.some((r) => r.method === "DELETE")).toBe(false);
    fireEvent.click(panel.getByRole("button", { name: "Delete" }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(service.requests.some((r) => r.method === "DELETE")).toBe(true));
    expect(confirmSpy).not.toHaveBeenCalled();
  });
});
