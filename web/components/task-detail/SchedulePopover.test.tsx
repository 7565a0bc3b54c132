// @vitest-environment jsdom
// The task page's schedule popover: a typed time is read as people write it, stored once on leaving
// the field, and what cannot be stored is said, in the field or on closing.
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { renderPage } from "@/test/harness";
import { SchedulePopover } from "@/components/task-detail/SchedulePopover";
import { dismiss } from "@/components/ui/toast-store";

// The popover over a stored schedule that takes each write at once, as the task page does.
function openPopover(initial: string | null) {
  const writes: string[] = [];
  function Host() {
    const [at, setAt] = useState(initial);
    return (
      <SchedulePopover
        scheduledAt={at}
        className=""
        onSchedule={(next) => {
          writes.push(next);
          setAt(next);
        }}
      />
    );
  }
  renderPage(<Host />);
  fireEvent.click(screen.getByRole("button", { name: /Set time|\d\d\/\d\d/ }));
  return { writes, field: () => screen.getByRole("textbox", { name: "Time" }) };
}

const today = (hour: number, minute: number) => {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate(), hour, minute).toISOString();
};
afterEach(() => {
  cleanup();
  dismiss();
});

// What the field says about itself, as a screen reader reads it.
const description = (field: HTMLElement) => document.getElementById(field.getAttribute("aria-describedby") ?? "")?.textContent ?? "";
const dayButton = (day: number) => screen.getAllByRole("button").find((b) => b.closest("[role=gridcell]") && b.textContent?.trim() === String(day))!;

describe("the schedule popover's time field", () => {
  it.each<[string, string, number, number]>([
    ["9:15a", "9:15 AM", 9, 15],
    ["915p", "9:15 PM", 21, 15],
    ["0915", "9:15 AM", 9, 15],
    ["9.15", "9:15 AM", 9, 15],
    ["12a", "12:00 AM", 0, 0],
  ])("stores %j once on leaving the field and shows it as understood", async (typed, shown, hour, minute) => {
    const { writes, field } = openPopover(null);
    fireEvent.change(field(), { target: { value: typed } });
    expect(writes).toEqual([]);
    fireEvent.keyDown(field(), { key: "Enter" });
    fireEvent.blur(field());
    expect(writes).toEqual([today(hour, minute)]);
    expect((field() as HTMLInputElement).value.replace(/\s/g, " ")).toBe(shown);
    expect(field().getAttribute("aria-invalid")).toBeNull();
  });

  it.each(["25:00", "9:75", "abc"])("says %j is not a time in the field and stores nothing", (typed) => {
    const { writes, field } = openPopover(today(8, 0));
    fireEvent.change(field(), { target: { value: typed } });
    fireEvent.blur(field());
    expect(writes).toEqual([]);
    expect(field().getAttribute("aria-invalid")).toBe("true");
    expect((field() as HTMLInputElement).value).toBe(typed);
    expect(description(field())).toBe("That is not a time. Type it like 9:15 AM or 21:15.");
    // Typing again clears the complaint; a readable time then stores.
    fireEvent.change(field(), { target: { value: "8:30" } });
    expect(field().getAttribute("aria-invalid")).toBeNull();
    fireEvent.blur(field());
    expect(writes).toEqual([today(8, 30)]);
  });

  it("keeps a day picked for a task without a time, says a time is needed, and stores the day with the time typed next", async () => {
    const { writes, field } = openPopover(null);
    const day = new Date().getDate();
    fireEvent.click(dayButton(day));
    expect(writes).toEqual([]);
    expect(description(field())).toBe("Type a time to schedule this day.");
    await waitFor(() => expect(document.activeElement).toBe(field()));
    fireEvent.change(field(), { target: { value: "7p" } });
    fireEvent.blur(field());
    expect(writes).toEqual([today(19, 0)]);
    expect(description(field())).toBe("");
  });

  it("moves a task with a time to the picked day at that time", () => {
    const { writes } = openPopover(today(16, 30));
    const now = new Date();
    const other = now.getDate() === 15 ? 16 : 15;
    fireEvent.click(dayButton(other));
    expect(writes).toEqual([new Date(now.getFullYear(), now.getMonth(), other, 16, 30).toISOString()]);
  });

  it.each([
    ["a day waiting for a time", "Type a time to schedule this day."],
    ["an entry that is not a time", "That is not a time. Type it like 9:15 AM or 21:15."],
  ])("closing with %s says the schedule was not changed", async (what, said) => {
    const { writes, field } = openPopover(null);
    if (what.startsWith("a day")) fireEvent.click(dayButton(new Date().getDate()));
    else fireEvent.change(field(), { target: { value: "9:75" } });
    act(() => void fireEvent.keyDown(field(), { key: "Escape" }));
    const title = await screen.findByText("Schedule not changed");
    expect(title.closest("li")?.textContent).toContain(said);
    expect(writes).toEqual([]);
  });
});
