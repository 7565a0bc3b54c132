// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { held, ok, releaseInOrder, renderPage, settle, setUpPageTests, signedIn, stubService } from "@/test/harness";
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
