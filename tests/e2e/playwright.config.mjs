// Browser tests on Debian's Chromium (never a downloaded browser) against the web export on
// 127.0.0.1:5065 and the service stand-in on 127.0.0.1:5066, both started by the global setup.
// test.sh splits the run into shards (`--shard=i/n`), each on a loopback of its own with its own
// stand-in and page server, and its own output folder (LARKSPAN_E2E_OUTPUT).
import { defineConfig } from "@playwright/test";

export default defineConfig({
  testDir: "./web",
  globalSetup: "./support/global-setup.mjs",
  // Tests, not whole files, are dealt out to the shards, so one long file does not make one long shard;
  // within a shard they run one after another.
  fullyParallel: true,
  workers: 1,
  forbidOnly: true,
  // Each shard runs its tests on one worker against one shared stand-in: a test that fails once is run
  // again and reported as flaky, so one stray timing does not fail the whole run.
  retries: 1,
  // Limits that only stop a hung test: the shards run beside the other suites, and a page that answers in
  // a second alone may take ten on a busy machine. Tests wait for what the user sees, never for a time.
  timeout: 120_000,
  expect: { timeout: 15_000 },
  reporter: [["list"]],
  outputDir: process.env.LARKSPAN_E2E_OUTPUT ?? "./artifacts",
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
