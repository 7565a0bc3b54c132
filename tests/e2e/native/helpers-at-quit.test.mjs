// The desktop tools the program starts (the clipboard's and the notifications', through the powershell
// stand-in) end with the program, however it ends: by its own quit (which ends in _Exit without waiting
// for them) or by kill -9. Here the tools hang, and start a child of their own, as a stuck tool would.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { makeHome, programOf, startApp, waitFor } from "./harness.mjs";

// Running, not a zombie.
function running(pid) {
  try {
    return !/^[^)]*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

describe("desktop tools that hang when the program ends", () => {
  let home;
  let first;
  let pidsFile;
  before(async () => {
    home = makeHome();
    const tools = join(home.root, "tools");
    mkdirSync(tools);
    pidsFile = join(home.root, "tool-pids");
    // Writes down itself, the stand-in that started it, the stand-in's parent and a child, then waits.
    const hanging = `#!/bin/sh
stand_in=$PPID
above=$(cut -d' ' -f4 /proc/$stand_in/stat)
sleep 600 &
echo $$ $stand_in $above $! >> '${pidsFile}'
wait
`;
    for (const tool of ["notify-send", "xclip"]) {
      writeFileSync(join(tools, tool), hanging);
      chmodSync(join(tools, tool), 0o755);
    }
    first = await startApp({ home, env: { PATH: `${tools}:${process.env.PATH}` } });
  });
  after(async () => {
    await first?.stop();
    home?.remove();
  });

  const ways = [
    { name: "its quit (SIGTERM)", signal: "SIGTERM" },
    { name: "kill -9", signal: "SIGKILL" },
  ];
  for (const [index, way] of ways.entries()) {
    it(`leaves none of them running 5 s after ${way.name}`, async () => {
      const session = index === 0 ? first : await first.another();
      try {
        writeFileSync(pidsFile, "");
        await session.execute(`const core = window.__LARKSPAN__.core;
          core.invoke("show_local_notification", { title: "stuck", body: "tool" }).catch(() => {});
          core.invoke("set_local_clipboard", { content: "stuck" }).catch(() => {});
          return true;`);
        const pids = await waitFor(
          () => {
            const lines = readFileSync(pidsFile, "utf8").split("\n").filter(Boolean);
            return lines.length === 2 && lines.flatMap((line) => line.split(" ").map(Number));
          },
          { what: "both tools to hang" },
        );
        const program = programOf(session).pid;
        // The tools and their children, and whatever stands between them and the program.
        const helpers = [...new Set(pids)].filter((pid) => pid !== program);
        assert.ok(helpers.every(running), "the tools run before the program ends");
        process.kill(program, way.signal);
        await waitFor(() => !running(program), { what: "the program's end", timeout: 30000 });
        await waitFor(() => !helpers.some(running), { what: "the end of every tool and what it started", timeout: 5000 });
      } finally {
        await session.endSession();
      }
    });
  }
});
