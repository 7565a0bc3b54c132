// The press sweep: on every page of the export, in each state its controls show in (statesOf), with a new
// user's data plus one item of each kind, every control whose single press sends a write is found by
// pressing it (nothing lists them by hand), then pressed as a double-click, as two Enters 50 ms apart, and
// again while its first reply is held (a click handed straight to the control, busy-looking or not); each
// must send what one press sends and change what is stored as one press does. One test per page and
// state, so the shards share them out; it names every control it found and every one it could not reach
// or judge, and a page whose cases judged nothing fails. It runs without retries: a retry would hide
// exactly the press that came through once. The local runtime runs against the shell bridge's double.
import { expect, test } from "@playwright/test";
import { installBridgeDouble } from "../support/bridge-double.mjs";
import { exportRoutes, findWrites, PARTS, pressAgain, reachOf, routeFor, seedUser, statesOf, watchWrites } from "../support/sweep.mjs";

// A part presses each of its controls five times over, each time on a page opened afresh with items of
// its own: a part holding a menu of eight writing items takes minutes on a busy machine. The limit only
// stops a hung part.
test.describe.configure({ retries: 0, timeout: 600_000 });
// No step waits without end: a control that does not answer is a finding, not a hang.
test.use({ actionTimeout: 10_000, navigationTimeout: 30_000 });

const CASES = ["double-click", "two Enters", "pressed again while its reply is held"];
// How often two Enters are tried when the machine keeps spreading them past the double-click time.
const ENTER_ATTEMPTS = 3;

for (const route of exportRoutes())
  for (const state of statesOf(route))
    for (let part = 0; part < PARTS; part++) {
      const title = state.name ? `${route} [${state.name}]` : route;
      test(`press sweep: ${title} (part ${part + 1} of ${PARTS})`, async ({ page }, info) => {
        await page.setViewportSize({ width: 1400, height: 1000 });
        const watch = watchWrites(page);
        // The local runtime's pages act through the desktop shell: its test double stands in, and its writes
        // count as the service's do.
        const reach = reachOf(route);
        if (reach.bridge) await installBridgeDouble(page, watch.native);
        const user = await seedUser(page, reach, state);
        const url = routeFor(route, user.items);
        const found = await findWrites(page, watch, url, user, part);
        if (found.elsewhere) {
          console.log(`${route} (part ${part + 1}): leads this user to ${found.landed}, swept there`);
          return;
        }
        // Every page shows controls once it has rendered (at least the way back): none means it never did,
        // and a sweep that pressed nothing must not pass.
        expect(found.shown.length, `${route}: the page showed no control`).toBeGreaterThan(0);
        console.log(`${route} (part ${part + 1}): ${found.mine.length} of the page's ${found.shown.length} controls probed here`);
        for (const control of found) {
          const name = control.path.join(" > ");
          info.annotations.push({ type: "control", description: `${name}: ${control.writes.join(", ")}` });
          console.log(`${route}: ${name} sends ${control.writes.join(", ")}`);
        }
        // What the probing could not press is named, so a control that never showed is seen to be unswept.
        for (const missed of found.missed) {
          info.annotations.push({ type: "not reached", description: missed });
          console.log(`${route}: not reached: ${missed}`);
        }
        // Every control is probed: one left out within the budget fails the page rather than going unswept.
        expect(found.unreached, `${route}: controls not probed within the budget`).toEqual([]);
        const faults = [];
        // What the cases judged: a page passes on what it was seen to do, never on cases that judged nothing.
        const judged = { cases: 0, enters: 0, entersTried: 0 };
        const unjudged = [];
        // Each case starts as a new user with the same items, so each press meets the state one press met:
        // what an earlier press changed for the user (a survey answered, a strategy applied, a session
        // begun, a row moved up the list) would hide the control or put another under its name.
        const fresh = async () => {
          const other = await seedUser(page, reach, state);
          return { other, at: routeFor(route, other.items) };
        };
        for (const control of found) {
          const name = control.path.join(" > ");
          const first = await fresh();
          const once = await pressAgain(page, watch, first.at, first.other, control, "one press");
          if (!once) {
            unjudged.push(`${name}: not shown on a page opened afresh`);
            continue;
          }
          control.change = once.change;
          for (const kind of CASES) {
            if (kind === "two Enters") judged.entersTried += 1;
            let result = null;
            // Two Enters the machine spread past the double-click time are two presses: pressed again.
            for (let attempt = 0; attempt < ENTER_ATTEMPTS; attempt++) {
              const { other, at } = await fresh();
              result = await pressAgain(page, watch, at, other, control, kind);
              if (result?.spread === undefined) break;
              console.log(`${route}: ${name}, ${kind}: the page saw the Enters ${Math.round(result.spread)} ms apart, pressed again`);
            }
            if (result?.spread !== undefined) {
              unjudged.push(`${name}, ${kind}: not pressed within the double-click time in ${ENTER_ATTEMPTS} tries`);
              continue;
            }
            if (!result) {
              unjudged.push(`${name}, ${kind}: not shown on a page opened afresh`);
              continue;
            }
            // A second press that never reached the control (it went away with the first) judged nothing.
            if (result.pressedAgain === false) {
              unjudged.push(`${name}, ${kind}: gone once pressed, nothing to press again`);
              continue;
            }
            judged.cases += 1;
            if (kind === "two Enters") judged.enters += 1;
            if (result.writes.length > control.writes.length)
              faults.push(`${name}, ${kind}: sent ${result.writes.join(", ")} where one press sends ${control.writes.join(", ")}`);
            else if (JSON.stringify(result.change) !== JSON.stringify(control.change) && result.writes.length === control.writes.length)
              faults.push(`${name}, ${kind}: stored ${JSON.stringify(result.change)} where one press stores ${JSON.stringify(control.change)}`);
          }
        }
        for (const entry of unjudged) {
          info.annotations.push({ type: "unjudged", description: entry });
          console.log(`${route}: left unjudged: ${entry}`);
        }
        expect(faults, `${route}: controls found: ${found.map((c) => c.path.join(" > ")).join("; ") || "none"}`).toEqual([]);
        // A page with writing controls passes only on cases that judged them: every case left unjudged (a
        // busy machine spreading every pair of Enters, controls that never showed again) fails it.
        if (found.length > 0) {
          expect(judged.cases, `${route}: no case judged any control; unjudged: ${unjudged.join("; ")}`).toBeGreaterThan(0);
          if (judged.entersTried > 0) expect(judged.enters, `${route}: every two-Enters case went unjudged: ${unjudged.join("; ")}`).toBeGreaterThan(0);
        }
      });
    }
