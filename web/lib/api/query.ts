// Query and path building for the endpoint table.
//   set:     sent only when present and not 0, "" or false
//   given:   sent whenever the caller passed a value (0 and false included)
//   always:  always sent
//   flag:    "true" when set, otherwise left out
export type QueryRule = "set" | "given" | "always" | "flag";
export type QueryEntry = readonly [name: string, value: unknown, rule: QueryRule];

function isSet(value: unknown): boolean {
  return value !== undefined && value !== null && value !== 0 && value !== "" && value !== false;
}

export function buildQuery(entries: readonly QueryEntry[]): string {
  const params = new URLSearchParams();
  for (const [name, value, rule] of entries) {
    if (rule === "flag") {
      if (isSet(value)) params.append(name, "true");
      continue;
    }
    if (rule === "set" && !isSet(value)) continue;
    if (rule === "given" && (value === undefined || value === null)) continue;
    const values = Array.isArray(value) ? value : [value];
    for (const v of values) params.append(name, String(v ?? ""));
  }
  const text = params.toString();
  return text ? `?${text}` : "";
}

// Ids go into the path one segment each, percent-encoded, so an id can never reach another endpoint.
export function pathOf(strings: TemplateStringsArray, ...ids: Array<string | number>): string {
  return strings.reduce((out, part, i) => out + part + (i < ids.length ? encodeURIComponent(String(ids[i])) : ""), "");
}

// Constants that carry the prefix lose it before they reach apiRequest.
export function stripApiPrefix(path: string): string {
  if (!path.startsWith("/api/v1")) return path;
  const rest = path.slice("/api/v1".length);
  return rest === "" ? "/" : rest;
}

export function toWebSocketBase(base: string): string {
  if (base.startsWith("https://")) return `wss://${base.slice("https://".length)}`;
  return base.replace(/^http:/, "ws:");
}
