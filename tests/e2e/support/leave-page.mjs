// Pages after sign-in are not in the export yet, so the entry page keeps sending the browser on and
// reloading. Closing a context during one of those loads can time out, so each test ends on about:blank;
// the page's own navigation may interrupt ours, so the move is repeated until the blank page is in place.
export async function leaveForBlank(page) {
  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      await page.goto("about:blank");
    } catch (error) {
      if (!/interrupted by another navigation|net::ERR_ABORTED/.test(String(error?.message)) || Date.now() > deadline) throw error;
    }
    if (page.url() === "about:blank") return;
    if (Date.now() > deadline) throw new Error(`still on ${page.url()} instead of about:blank`);
  }
}
