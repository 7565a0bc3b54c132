// The failures the interface knows by their code, each with its text in the catalogs (namespace
// `Errors`). A code listed here is shown in the interface's language; any other code is shown as the
// service sent it. The codes are the service's (`detail` of an error reply, or a conflict's `code`) plus
// the two the client itself meets: a request that never reached the service, and one past its deadline.
export const KNOWN_ERROR_KEYS = ["gone", "network", "timeout", "busy", "tooLarge", "invalid", "signedOut", "csrf", "tasksChanged", "internal"] as const;
export type KnownErrorKey = (typeof KNOWN_ERROR_KEYS)[number];

const BY_CODE: Readonly<Record<string, KnownErrorKey>> = {
  not_found: "gone",
  network_error: "network",
  request_timeout: "timeout",
  timeout: "timeout",
  service_busy: "busy",
  too_many_requests: "busy",
  payload_too_large: "tooLarge",
  validation_failed: "invalid",
  invalid_body: "invalid",
  invalid_json: "invalid",
  not_authenticated: "signedOut",
  csrf_failed: "csrf",
  tasks_changed: "tasksChanged",
  internal_error: "internal",
};

// Every "<thing>_not_found" of the service is an item deleted elsewhere (or never the user's).
export function knownErrorKey(code: string | null | undefined): KnownErrorKey | null {
  if (!code) return null;
  if (Object.hasOwn(BY_CODE, code)) return BY_CODE[code];
  return /^[a-z][a-z_]*_not_found$/.test(code) ? "gone" : null;
}

// The `Errors` texts of the interface's current catalog, kept by the locale provider whenever its
// catalog changes, so that a failure turned into text anywhere (a page, a hook, a helper outside React)
// speaks the language on screen. Without a provider (pure tests, helpers run alone) no code is known.
export type ErrorCatalog = Partial<Record<KnownErrorKey, string>>;
let current: ErrorCatalog | null = null;

export function setErrorCatalog(catalog: ErrorCatalog | null): () => void {
  current = catalog;
  return () => {
    if (current === catalog) current = null;
  };
}

export function knownErrorMessage(code: string | null | undefined, catalog: ErrorCatalog | null = current): string | null {
  const key = knownErrorKey(code);
  if (key === null || catalog === null) return null;
  const text = catalog[key];
  return typeof text === "string" && text ? text : null;
}
