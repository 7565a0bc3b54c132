// Chromium with a fake camera and microphone that ask no permission, and sound that may start without a
// gesture: for the specs of pages that capture or play media, as `test.use(FAKE_MEDIA)`.
export const FAKE_MEDIA = {
  launchOptions: {
    executablePath: process.env.LARKSPAN_CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--use-fake-device-for-media-stream",
      "--use-fake-ui-for-media-stream",
      "--autoplay-policy=no-user-gesture-required",
    ],
  },
};
