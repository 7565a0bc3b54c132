// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { OpenRefusedNotice, telephoneNumberOf } from "@/components/layout/OpenRefusedNotice";
import { renderPage } from "@/test/harness";
import { dismiss } from "@/components/ui/toast-store";
import { announceRefusedOpen } from "@/lib/native/open-refused";

afterEach(() => {
  act(() => dismiss());
  cleanup();
  vi.unstubAllGlobals();
});

describe("telephoneNumberOf", () => {
  it.each([
    ["tel:400-161-9995", "400-161-9995"],
    ["TEL:+86%20400%20161%209995", "+86 400 161 9995"],
    ["tel:400-821-1215;ext=2", "400-821-1215"],
    ["tel:%E0%A4%A", "%E0%A4%A"],
    ["tel:", null],
    ["https://example.test/tel:1", null],
    ["mailto:help@example.test", null],
  ])("%s -> %s", (url, number) => expect(telephoneNumberOf(url)).toBe(number));
});

describe("OpenRefusedNotice", () => {
  it.each([
    ["tel:400-161-9995", "This number can't be called from here", "Phone number", "400-161-9995", "Copy number"],
    ["https://elsewhere.test/page", "This address can't be opened here", "Address", "https://elsewhere.test/page", "Copy address"],
  ])("shows %s to copy, once, even under strict mode", async (url, title, label, shown, copy) => {
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    renderPage(<OpenRefusedNotice />, { withAuth: false });
    // The notice listens from an effect; strict mode's rehearsal must not leave a second listener.
    await act(async () => announceRefusedOpen(url));
    expect(await screen.findByText(title)).toBeTruthy();
    expect(screen.getAllByText(title)).toHaveLength(1);
    expect((screen.getByRole("textbox", { name: label }) as HTMLInputElement).value).toBe(shown);
    fireEvent.click(screen.getByRole("button", { name: copy }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith(shown));
    expect(await screen.findByRole("button", { name: "Copied" })).toBeTruthy();
  });
});
