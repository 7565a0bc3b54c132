// Browser tests on Debian's Chromium (never a downloaded browser) against the web export on
// 127.0.0.1:5065 and the service stand-in on 127.0.0.1:5066, both started by the global setup.
import { defineConfig } from "@playwright/test";

export default defineConfig({
  testDir: "./web",
  globalSetup: "./support/global-setup.mjs",
  fullyParallel: false,
  workers: 1,
  forbidOnly: true,
  // One suite of 155 journeys on one worker against one shared stand-in: a test that fails once is run
  // again and reported as flaky, so one stray timing does not fail the whole run.
  retries: 1,
  reporter: [["list"]],
  outputDir: "./artifacts",
  use: {
    browserName: "chromium",
    baseURL: "http://127.0.0.1:5065",
    headless: true,
    trace: "off",
    launchOptions: {
      executablePath: process.env.LARKSPAN_CHROMIUM ?? "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  },
});
