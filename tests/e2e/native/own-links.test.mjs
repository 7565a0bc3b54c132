import { after, before, describe, it } from "node:test";

import { QUIET_PAGE, startApp, waitFor } from "./harness.mjs";

const CONTROL = "\uE009";

// A link to one of the interface's pages in the window's own document, big enough to click.
async function ownLink(app, query) {
  await app.navigate(QUIET_PAGE);
  return app.execute(`const a = document.createElement("a");
    a.href = "/manifest.webmanifest?via=${query}";
    a.textContent = "own page";
    a.style.cssText = "display:block;position:fixed;left:20px;top:20px;width:200px;height:60px;background:#ccc";
    document.body.appendChild(a);
    return a;`);
}

// A click through the driver, as the user makes it: the given button, with keys held around it.
function clickSequences(link, button, keys = []) {
  return [
    {
      type: "key",
      id: "keyboard",
      actions: [
        ...keys.map((value) => ({ type: "keyDown", value })),
        { type: "pause" },
        { type: "pause" },
        { type: "pause" },
        ...keys.map((value) => ({ type: "keyUp", value })),
      ],
    },
    {
      type: "pointer",
      id: "mouse",
      parameters: { pointerType: "mouse" },
      actions: [
        ...keys.map(() => ({ type: "pause" })),
        { type: "pointerMove", origin: link, x: 0, y: 0 },
        { type: "pointerDown", button },
        { type: "pointerUp", button },
      ],
    },
  ];
}

describe("the window's own links opened as for a new window", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  for (const [name, button, keys] of [
    ["with Ctrl held", 0, [CONTROL]],
    ["with the middle button", 1, []],
  ]) {
    it(`load in the window ${name}`, async () => {
      const query = name.replaceAll(" ", "-");
      const link = await ownLink(app, query);
      await app.actions(clickSequences(link, button, keys));
      await waitFor(async () => (await app.url()) === `app://localhost/manifest.webmanifest?via=${query}`, {
        what: `the own page opened ${name} to load here`,
      });
    });
  }
});
