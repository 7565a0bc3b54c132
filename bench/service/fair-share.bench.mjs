// The floods one local program or one free account can make, at full size (the service's own budget),
// with what the other users meet meanwhile: for each flood, the times (median, 95th percentile, most) of
// a sign-in with a device cookie, a sign-up, another user's write over a kept-alive connection and a
// sign-in without a cookie, when quiet, during the flood and in the 5 s after it, with any failed answers;
// and how the service ended the slow bodies' connections (refused at once with 503 rather than reset).
// Run: node bench/service/fair-share.bench.mjs [seconds=20]
//   (needs service/node_modules; runs its own service on a free port with a temporary data folder)
import { signedIn, startService } from "../../service/test/helpers.mjs";
import { bystanders, measure, percentile, slowBodies, wrongSignInsElsewhere } from "../../service/test/floods.mjs";

const SECONDS = Number(process.argv[2] ?? 20);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const FLOODS = [
  { name: "wrong sign-ins for fresh addresses, 64 at a time, each closed 20 ms after sending", start: (port) => wrongSignInsElsewhere(port, { loops: 64 }) },
  {
    name: "one account's 1 MB task bodies at 4 KB/s on 1,000 connections, reconnecting",
    start: async (port, service) => slowBodies(port, await signedIn(service, "flooder"), { count: 1000 }),
  },
];

const figures = ({ times, wrong }) => {
  const ms = (share) => Math.round(percentile(times, share));
  return `median ${ms(0.5)} ms, p95 ${ms(0.95)} ms, most ${ms(1)} ms over ${times.length}${wrong.length ? `, failed: ${wrong.join(" ")}` : ""}`;
};

for (const { name, start } of FLOODS) {
  const service = await startService();
  const port = Number(new URL(service.base).port);
  const { probes, close } = await bystanders(service);
  console.log(`\n${name}`);
  const quiet = await measure(probes, 2000);
  const flood = await start(port, service);
  await sleep(2000);
  const during = await measure(probes, SECONDS * 1000);
  const endings = flood.endings?.();
  await flood.stop();
  const after = await measure(probes, 5000);
  // How the service ended the flood's connections while it lasted (status, or unanswered).
  if (endings) console.log(`  the flood's connections closed by the service: ${JSON.stringify(endings)}`);
  for (const probe of Object.keys(probes)) {
    console.log(`  ${probe}:\n    quiet  ${figures(quiet[probe])}\n    flood  ${figures(during[probe])}\n    after  ${figures(after[probe])}`);
  }
  close();
  await service.stop();
}
