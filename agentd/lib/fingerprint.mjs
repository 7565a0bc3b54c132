// The device fingerprint: derived once from the machine's identity and kept in config.json, so it
// stays the same across daemon starts even if the machine id changes later.
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import { updateConfig } from "./config.mjs";
import { isPlainObject } from "./files.mjs";

export const FINGERPRINT_VERSION = "v1";

function machineIdentity() {
  for (const file of ["/etc/machine-id", "/var/lib/dbus/machine-id"]) {
    try {
      const id = fs.readFileSync(file, "utf8").trim();
      if (id) return id;
    } catch {
      // try the next source
    }
  }
  return crypto.randomUUID();
}

export function computeFingerprint() {
  return crypto.createHash("sha256").update(`larkspan-device:${FINGERPRINT_VERSION}:${machineIdentity()}:${os.hostname()}`).digest("hex");
}

// Makes sure config.json holds device.fingerprint and device.fingerprintVersion; returns the device.
export async function ensureDeviceFingerprint(paths) {
  const config = await updateConfig(paths, (current) => {
    const device = isPlainObject(current.device) ? current.device : {};
    if (
      typeof device.fingerprint === "string" &&
      device.fingerprint !== "" &&
      typeof device.fingerprintVersion === "string" &&
      device.fingerprintVersion !== ""
    ) {
      return current;
    }
    return {
      ...current,
      device: { ...device, fingerprint: computeFingerprint(), fingerprintVersion: FINGERPRINT_VERSION },
    };
  });
  return config.device;
}
