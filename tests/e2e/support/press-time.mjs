// Presses are measured against the desktop's double-click time: presses of one control closer together
// than it count once. A test that presses a control again on purpose (a toggle pressed back, a retry)
// moves the page's clock past it first, as a person's later press would be, instead of sleeping. The page
// times a press by its event's time stamp, on the same clock as `performance.now()`: both move.
export const DOUBLE_PRESS_MS = 400;

export async function pressLater(page) {
  await page.evaluate((ms) => {
    if (window.__pressClockOffset === undefined) {
      const real = performance.now.bind(performance);
      const stamp = Object.getOwnPropertyDescriptor(Event.prototype, "timeStamp").get;
      window.__pressClockOffset = 0;
      performance.now = () => real() + window.__pressClockOffset;
      Object.defineProperty(Event.prototype, "timeStamp", {
        configurable: true,
        get() {
          return stamp.call(this) + window.__pressClockOffset;
        },
      });
    }
    window.__pressClockOffset += ms;
  }, DOUBLE_PRESS_MS + 1);
}
