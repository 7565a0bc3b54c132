// Memory and descriptors of a running process, read from /proc.
import fs from "node:fs";

export function processFigures(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? 0);
  return { rssMb: kb("VmRSS") / 1024, hwmMb: kb("VmHWM") / 1024, descriptors: fs.readdirSync(`/proc/${pid}/fd`).length };
}

export const describe = ({ rssMb, hwmMb, descriptors }) => `rss ${rssMb.toFixed(1)} MB (peak ${hwmMb.toFixed(1)} MB), ${descriptors} descriptors`;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
