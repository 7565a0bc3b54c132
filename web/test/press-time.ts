// Presses are measured against the desktop's double-click time: a test that presses a control again on
// purpose (a retry, a second save) moves the clock past it first, as a person's second press would be.
import { vi } from "vitest";
import { DOUBLE_PRESS_MS } from "@/lib/requests/press";

let offset = 0;

export function pressLater(): void {
  if (!vi.isMockFunction(performance.now)) {
    const real = performance.now.bind(performance);
    vi.spyOn(performance, "now").mockImplementation(() => real() + offset);
  }
  offset += DOUBLE_PRESS_MS + 1;
}
