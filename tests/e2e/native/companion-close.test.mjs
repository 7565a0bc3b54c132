// The window goes or the program quits while a companion session is open: the page is given its moment
// to end the session with its summary before the process ends, so the stand-in holds the session as
// ended and the week's review lists it. A page whose close work never settles does not keep the program
// from quitting.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import {
  SERVICE_API,
  callServiceInWindow,
  clickUntil,
  closeMainWindow,
  findTrayMenu,
  openPage,
  programOf,
  registerOutsideWindow,
  settleOnQuietPage,
  startApp,
  waitFor,
  waitForLabels,
} from "./harness.mjs";
import { startService } from "../support/service.mjs";

const PASSWORD = "quiet-dusk-3";
const PAD = "[placeholder='Write it down, then let it go...']";

// An account registered from here (its cookie reads the service afterwards) and signed in in a new
// window, which then opens the companion with one distraction captured: {app, cookie, session, program}.
async function companionInWindow(tag, options = {}) {
  const email = `${tag}-${Date.now()}@example.test`;
  const cookie = await registerOutsideWindow(email, PASSWORD, "Closer");
  const app = await startApp(options);
  try {
    const signedIn = await callServiceInWindow(app, "POST", "/auth/login", { identifier: email, password: PASSWORD });
    assert.equal(signedIn.status, 200, JSON.stringify(signedIn.body));
    await openPage(
      app,
      "app://localhost/companion/",
      () => app.execute(`return document.querySelector("main[data-channel]")?.dataset.channel === "ready"`),
      "the live channel",
    );
    await app.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent === "分心捕捉").click()`);
    await waitFor(() => app.execute(`return !!document.querySelector(arguments[0])`, PAD), { what: "the distraction pad" });
    await app.type(PAD, "reply email\uE007");
    const session = await read(cookie, "/companion/sessions/active");
    assert.ok(session?.id, JSON.stringify(session));
    await waitFor(async () => (await detail(cookie, session.id)).events.some((e) => e.payload_json?.category === "distraction_capture"), {
      what: "the distraction stored",
    });
    return { app, cookie, session, program: programOf(app) };
  } catch (error) {
    await app.stop();
    throw error;
  }
}

async function read(cookie, path) {
  const res = await fetch(SERVICE_API + path, { headers: { cookie } });
  assert.equal(res.status, 200, path);
  return res.json();
}
const detail = (cookie, id) => read(cookie, `/companion/sessions/${id}/linked-messages?include_all=true`);
const gone = (pid) => waitFor(() => !existsSync(`/proc/${pid}`), { what: `process ${pid} to end` });

describe("a companion session when the window goes", () => {
  let service;
  before(async () => {
    service = await startService({ port: 5066 });
  });
  after(async () => {
    await service?.stop();
  });

  // Ended as the page ends it when the user leaves: the page's summary, the page's figures.
  async function assertEndedByPage(cookie, id) {
    const ended = await detail(cookie, id);
    assert.ok(ended.session.ended_at, "the session is ended");
    const finals = ended.summaries.filter((s) => s.summary_type === "final");
    assert.equal(finals.length, 1);
    assert.equal(finals[0].content, "这次陪伴进行了一段简短互动。\n还记录了一个分心念头：reply email");
    assert.equal(finals[0].payload_json.distraction_count, 1);
    const week = await read(cookie, "/review/weekly");
    assert.deepEqual(
      week.companion_sessions.map((s) => [s.session_id, s.final_summary]),
      [[id, finals[0].content]],
    );
  }

  // Each way the program can go: the user closes the window, quits from the tray, or the desktop session
  // ends (the program is told to stop).
  const endings = [
    {
      name: "closing the window",
      options: { windowManager: true },
      async end(app, program) {
        await closeMainWindow(app.env, () => !existsSync(`/proc/${program.pid}`));
      },
    },
    {
      name: '"Quit" in the tray',
      options: {},
      async end(app, program) {
        const tray = await findTrayMenu(program.busAddress, program.pid);
        await waitForLabels(tray, ["Show Window", "Quit"]);
        await clickUntil(tray, "Quit", () => !existsSync(`/proc/${program.pid}`));
      },
    },
    {
      name: "the desktop session ending",
      options: {},
      async end(app, program) {
        process.kill(program.pid, "SIGTERM");
      },
    },
  ];
  for (const { name, options, end } of endings) {
    it(`${name} ends the session with its summary before the program ends`, async () => {
      const { app, cookie, session, program } = await companionInWindow("companion-end", options);
      try {
        await end(app, program);
        await gone(program.pid);
        await assertEndedByPage(cookie, session.id);
      } finally {
        await app.stop();
      }
    });
  }

  it("a page whose close work never settles does not keep the program from quitting", async () => {
    const app = await startApp();
    try {
      const program = programOf(app);
      await settleOnQuietPage(app);
      await app.execute(`window.__LARKSPAN__.window.beforeClose(() => new Promise(() => {}))`);
      const tray = await findTrayMenu(program.busAddress, program.pid);
      await clickUntil(tray, "Quit", () => !existsSync(`/proc/${program.pid}`));
      await gone(program.pid);
    } finally {
      await app.stop();
    }
  });
});

// A program that is killed gives its page no moment at all: the page's end never comes, and the stand-in
// ends the session once it has been idle past its limit (short here), with a summary of its own, so the
// week's review still counts it.
describe("a companion session when the program is killed", () => {
  const IDLE_LIMIT_MS = 5000;
  let service;
  before(async () => {
    service = await startService({ port: 5066, env: { LARKSPAN_COMPANION_IDLE_LIMIT_MS: String(IDLE_LIMIT_MS) } });
  });
  after(async () => {
    await service?.stop();
  });

  it("is ended by the stand-in's idle limit with its own summary, and the week's review lists it", async () => {
    const { app, cookie, session, program } = await companionInWindow("companion-killed");
    try {
      process.kill(program.pid, "SIGKILL");
      await gone(program.pid);
      // Nothing ended it on the way out.
      assert.equal((await detail(cookie, session.id)).session.ended_at, null);
      const ended = await waitFor(
        async () => {
          const now = await detail(cookie, session.id);
          return now.session.ended_at ? now : null;
        },
        { what: "the idle limit to end the session", timeout: IDLE_LIMIT_MS * 4 },
      );
      const finals = ended.summaries.filter((s) => s.summary_type === "final");
      assert.deepEqual(
        finals.map((s) => [s.content, s.payload_json]),
        [["这次陪伴没有正常结束，长时间无活动后已自动结束。\n记录了 1 个分心念头。", { sampled_frame_count: 0, distraction_count: 1, ended_by: "idle_limit" }]],
      );
      const week = await read(cookie, "/review/weekly");
      assert.deepEqual(
        week.companion_sessions.map((s) => [s.session_id, s.final_summary]),
        [[session.id, finals[0].content]],
      );
      assert.equal(await read(cookie, "/companion/sessions/active"), null);
    } finally {
      await app.stop();
    }
  });
});
