// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { held, ok, releaseInOrder, renderPage, settle, setUpPageTests, signedIn, stubService } from "@/test/harness";
import { pressLater } from "@/test/press-time";
import { InboxPage } from "@/components/inbox/InboxPage";
import { loadMessages } from "@/lib/locale/messages";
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

// An item deleted elsewhere, then edited here and saved: the service refuses the save (404). The list
// and its count follow the service, the editor stays open with what was typed and says why in the
// interface's language; a list load that was on its way (holding the item still) cannot bring it back,
// whichever of the two replies comes first.
describe("InboxPage: saving an item deleted elsewhere", { timeout: 30_000 }, () => {
  setUpPageTests();
  const seed = item("i1", "Read the lease");
  const other = item("i2", "Call the bank");

  it.each<[string, "en-US" | "fr-FR", "refusal first" | "list first"]>([
    ["en-US, the refusal answers first", "en-US", "refusal first"],
    ["en-US, the old list answers first", "en-US", "list first"],
    ["fr-FR, the refusal answers first", "fr-FR", "refusal first"],
    ["fr-FR, the old list answers first", "fr-FR", "list first"],
  ])("keeps the typed text and drops the item: %s", async (_name, locale, order) => {
    const messages = await loadMessages(locale);
    const texts = messages.InboxPage as { detail: { gone: string; contentPlaceholder: string; title: string } };
    const before = ok({ items: [seed, other], unprocessed_count: 2 });
    const table: Record<string, unknown> = { ...signedIn(), "GET /inbox": before };
    stubService(table as never);
    const { container } = renderPage(<InboxPage />, { url: "/inbox/", locale, messages });
    fireEvent.click(await screen.findByText("Read the lease"));
    const panel = within(await screen.findByRole("complementary", { name: texts.detail.title }));
    const tabsLabel = (messages.Inbox as { taskTabs: { ariaLabel: string } }).taskTabs.ariaLabel;
    const tabs = () => within(screen.getByRole("navigation", { name: tabsLabel })).getAllByRole("link")[0];
    await waitFor(() => expect(tabs().textContent).toContain("2"));

    // A reload asked before the save still holds the item; the service has deleted it meanwhile.
    const stale = held(before);
    const refusal = held({ status: 404, body: { detail: "inbox_item_not_found" } });
    table["GET /inbox"] = [stale, ok({ items: [other], unprocessed_count: 1 })];
    table["PATCH /inbox/i1"] = refusal;
    act(() => requestPageRefresh("inbox"));
    await stale.requested;
    fireEvent.change(panel.getByLabelText(texts.detail.contentPlaceholder), { target: { value: "Read the lease, then sign it" } });
    fireEvent.click(panel.getByRole("button", { name: (messages.InboxPage as { detail: { save: string } }).detail.save }));
    await refusal.requested;
    await releaseInOrder(order === "refusal first" ? [refusal, stale] : [stale, refusal]);

    await waitFor(() => expect(panel.getByRole("alert").textContent).toBe(texts.detail.gone));
    await waitFor(() => expect(container.querySelector('li[data-item-id="i1"]')).toBeNull());
    await waitFor(() => expect(tabs().textContent).toMatch(/1$/));
    await settle();
    expect((panel.getByLabelText(texts.detail.contentPlaceholder) as HTMLTextAreaElement).value).toBe("Read the lease, then sign it");
    expect(container.querySelector('li[data-item-id="i1"]')).toBeNull();
    expect(container.querySelector('li[data-item-id="i2"]')).not.toBeNull();
    expect(tabs().textContent).toMatch(/1$/);
  });
});
