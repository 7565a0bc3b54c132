// Capability preferences and the paired device's credentials, both kept in config.json.
import { PACK_SKILLS, recommendedSkills, resolveCapabilities } from "../lib/capabilities.mjs";
import { readConfig, updateConfig } from "../lib/config.mjs";
import { isPlainObject } from "../lib/files.mjs";
import { nowIso } from "../lib/history.mjs";

const PROFILES = ["white_collar", "student", "custom"];

const optionalText = (value, name) => {
  if (value === null || value === undefined) return null;
  if (typeof value !== "string") throw new Error(`invalid_params:${name} must be a string`);
  return value;
};
const requiredText = (value, name) => {
  if (typeof value !== "string" || value.trim() === "") throw new Error(`invalid_params:${name} is required`);
  return value;
};

function capabilityState(config) {
  const { profile, packs } = resolveCapabilities(config);
  return { capability_profile: profile, enabled_capability_packs: packs, recommended_skills: recommendedSkills(packs) };
}

function deviceConfigured(config) {
  const device = isPlainObject(config.device) ? config.device : {};
  return ["serverUrl", "deviceId", "deviceToken"].every((k) => typeof device[k] === "string" && device[k] !== "");
}

function checkServerUrl(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new Error(`invalid_server_url:${text}`);
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") throw new Error(`invalid_server_url:${text}`);
  return url;
}

async function storeCredentials(paths, fields) {
  const config = await updateConfig(paths, (current) => {
    const device = isPlainObject(current.device) ? current.device : {};
    const next = { ...device, ...fields };
    for (const key of Object.keys(next)) if (next[key] === null) delete next[key];
    return { ...current, device: next };
  });
  const { deviceToken, ...visible } = config.device;
  return { ok: true, configured: deviceConfigured(config), device: visible };
}

export const methods = {
  update_capability_preferences: async (params, context) => {
    const profile = optionalText(params.profile, "profile");
    if (profile !== null && !PROFILES.includes(profile)) throw new Error(`invalid_capability_profile:${profile}`);
    let packs = null;
    if (params.enabledPacks !== null && params.enabledPacks !== undefined) {
      if (!Array.isArray(params.enabledPacks) || params.enabledPacks.some((p) => typeof p !== "string")) {
        throw new Error("invalid_params:enabledPacks must be a list of strings");
      }
      const unknown = params.enabledPacks.find((p) => !Object.hasOwn(PACK_SKILLS, p));
      if (unknown !== undefined) throw new Error(`unknown_capability_pack:${unknown}`);
      packs = [...new Set(params.enabledPacks)];
    }
    const config = await updateConfig(context.paths, (current) => {
      const capabilities = isPlainObject(current.capabilities) ? { ...current.capabilities } : {};
      if (profile !== null) capabilities.profile = profile;
      if (packs !== null) capabilities.enabledPacks = packs;
      return { ...current, capabilities };
    });
    return { ok: true, ...capabilityState(config) };
  },

  // Without a paired device there is nowhere to sync to; the answer says so instead of failing.
  sync_capabilities: async (_params, context) => {
    const config = readConfig(context.paths);
    if (!deviceConfigured(config)) return { ok: true, synced: false, reason: "device_not_configured", ...capabilityState(config) };
    const syncedAt = nowIso();
    await updateConfig(context.paths, (current) => ({ ...current, device: { ...current.device, capabilitiesSyncedAt: syncedAt } }));
    return { ok: true, synced: true, synced_at: syncedAt, ...capabilityState(config) };
  },

  set_device_credentials: async (params, context) => {
    checkServerUrl(requiredText(params.serverUrl, "serverUrl"));
    return storeCredentials(context.paths, {
      serverUrl: params.serverUrl,
      deviceId: requiredText(params.deviceId, "deviceId"),
      deviceToken: requiredText(params.deviceToken, "deviceToken"),
      name: optionalText(params.name, "name"),
      platform: optionalText(params.platform, "platform"),
      deviceFamily: optionalText(params.deviceFamily, "deviceFamily"),
      clientVersion: optionalText(params.clientVersion, "clientVersion"),
      autoConnect: params.autoConnect !== false,
    });
  },

  clear_device_credentials: async (_params, context) => {
    await updateConfig(context.paths, (current) => {
      if (!isPlainObject(current.device)) return current;
      const { serverUrl, deviceId, deviceToken, ...kept } = current.device;
      return { ...current, device: kept };
    });
    return { ok: true, configured: false };
  },

  // Registers this machine with the account behind the access token, then keeps the credentials.
  pair_device: async (params, context) => {
    const serverUrl = requiredText(params.serverUrl, "serverUrl");
    const base = checkServerUrl(serverUrl);
    const accessToken = requiredText(params.accessToken, "accessToken");
    const name = requiredText(params.name, "name");
    const config = readConfig(context.paths);
    const device = isPlainObject(config.device) ? config.device : {};
    let response;
    try {
      response = await fetch(new URL("/api/v1/devices/pair", base), {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${accessToken}` },
        body: JSON.stringify({
          name,
          platform: "linux",
          device_family: "desktop",
          device_fingerprint: typeof device.fingerprint === "string" ? device.fingerprint : undefined,
          device_fingerprint_version: typeof device.fingerprintVersion === "string" ? device.fingerprintVersion : undefined,
        }),
        signal: AbortSignal.timeout(4000),
      });
    } catch (error) {
      throw new Error(`pair_request_failed:${error.message}`);
    }
    const body = await response.json().catch(() => ({}));
    if (!response.ok || !isPlainObject(body.device) || typeof body.device_token !== "string") {
      throw new Error(`pair_rejected:${response.status}${typeof body.detail === "string" ? ` ${body.detail}` : ""}`);
    }
    return storeCredentials(context.paths, {
      serverUrl,
      deviceId: String(body.device.id),
      deviceToken: body.device_token,
      name,
      autoConnect: true,
    });
  },
};
