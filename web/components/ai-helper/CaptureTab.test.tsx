// @vitest-environment jsdom
// A quick capture is saved once per press: two Ctrl+Enter or a double-click before the reply, and a press
// while the reply is held, send one request.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { CaptureTab } from "@/components/ai-helper/CaptureTab";
import { held, ok, renderPage, setUpPageTests, stubService } from "@/test/harness";

function Capture({ saved }: { saved: () => void }) {
  const [text, setText] = useState("call the plumber");
  return <CaptureTab active text={text} onTextChange={setText} onSaved={saved} />;
}

describe("CaptureTab", () => {
  setUpPageTests();

  it.each([
    ["two Ctrl+Enter", (area: HTMLElement) => [0, 1].forEach(() => fireEvent.keyDown(area, { key: "Enter", ctrlKey: true }))],
    [
      "a double-click on Send",
      () => {
        const button = screen.getByRole("button", { name: "Send to Inbox" });
        fireEvent.click(button);
        fireEvent.click(button);
      },
    ],
  ])("saves once for %s and a press while the reply is held", async (_, press) => {
    const reply = held(ok({ id: "i1", content: "call the plumber" }));
    const service = stubService({ "POST /inbox": reply });
    let saved = 0;
    renderPage(<Capture saved={() => (saved += 1)} />, { withAuth: false });
    const area = screen.getByRole("textbox");
    press(area);
    await reply.requested;
    fireEvent.keyDown(area, { key: "Enter", ctrlKey: true });
    await act(async () => reply.release());
    await waitFor(() => expect(saved).toBe(1));
    expect(service.requests.filter((request) => request.method === "POST")).toHaveLength(1);
  });
});
