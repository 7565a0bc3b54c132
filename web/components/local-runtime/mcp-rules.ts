// The MCP workbench's selection and argument drafts, and the registry install's name and configuration rules.
import type { LocalMcpCatalog, LocalMcpServerCatalog, LocalMcpTool, SmitheryConfigField } from "@/lib/native/local-agent";
import { errorText } from "@/lib/errors/error-text";

type Schema = Record<string, unknown>;

const isObject = (value: unknown): value is Schema => typeof value === "object" && value !== null && !Array.isArray(value);

export type McpSelection = { server: string; tool: string };
export const NO_MCP_SELECTION: McpSelection = { server: "", tool: "" };

export const serverTools = (server: LocalMcpServerCatalog | null | undefined): LocalMcpTool[] => (server && Array.isArray(server.tools) ? server.tools : []);

// The pair a catalog leaves selected: the selected server and tool while the catalog still has them,
// else the first server with tools (or the first server) and that server's first tool. The same object
// comes back when nothing changes, so a reload that finds the pair in place changes nothing.
export function resolveMcpSelection(catalog: LocalMcpCatalog, current: McpSelection): McpSelection {
  const servers = Array.isArray(catalog.servers) ? catalog.servers : [];
  const server = servers.find((s) => s.name === current.server) ?? servers.find((s) => serverTools(s).length > 0) ?? servers[0] ?? null;
  const tools = serverTools(server);
  const tool = tools.find((x) => x.name === current.tool) ?? tools[0] ?? null;
  const next = { server: server?.name ?? "", tool: tool?.name ?? "" };
  return next.server === current.server && next.tool === current.tool ? current : next;
}

export function draftSchemaValue(schema: Schema, depth = 0): unknown {
  if (depth > 4) return "";
  if (Object.hasOwn(schema, "default")) return schema.default;
  if (Array.isArray(schema.examples) && schema.examples.length > 0) return schema.examples[0];
  if (Array.isArray(schema.enum) && schema.enum.length > 0) return schema.enum[0];
  let type: string | undefined;
  if (typeof schema.type === "string") type = schema.type;
  else if (Array.isArray(schema.type)) type = schema.type.find((entry): entry is string => typeof entry === "string");
  if (type === "object" || (type === undefined && isObject(schema.properties))) {
    const properties = isObject(schema.properties) ? schema.properties : {};
    const required = Array.isArray(schema.required) ? schema.required.filter((k): k is string => typeof k === "string") : [];
    const keys = required.length > 0 ? required : Object.keys(properties);
    const out: Record<string, unknown> = {};
    for (const key of keys) {
      const property = Object.hasOwn(properties, key) ? properties[key] : undefined;
      out[key] = isObject(property) ? draftSchemaValue(property, depth + 1) : "";
    }
    return out;
  }
  if (type === "array") return isObject(schema.items) ? [draftSchemaValue(schema.items, depth + 1)] : [];
  if (type === "integer" || type === "number") return 0;
  if (type === "boolean") return false;
  return "";
}

export function draftToolArguments(tool: { input_schema?: unknown } | null | undefined): string {
  if (!tool) return "{}";
  const value = draftSchemaValue(isObject(tool.input_schema) ? tool.input_schema : {});
  return isObject(value) ? JSON.stringify(value, null, 2) : "{}";
}

export type ParsedToolArguments =
  { ok: true; value: Record<string, unknown> } | { ok: false; reason: "json"; message: string } | { ok: false; reason: "notObject" };

export function parseToolArguments(text: string): ParsedToolArguments {
  const trimmed = text.trim();
  if (trimmed === "") return { ok: true, value: {} };
  let value: unknown;
  try {
    value = JSON.parse(trimmed);
  } catch (error) {
    return { ok: false, reason: "json", message: errorText(error) };
  }
  return isObject(value) ? { ok: true, value } : { ok: false, reason: "notObject" };
}

export function smitheryInstallName(qualifiedName: string): string {
  const name = qualifiedName
    .trim()
    .replace(/[^A-Za-z0-9._-]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return name === "" ? "smithery-server" : name;
}

export function initialConfigValue(field: SmitheryConfigField): unknown {
  if (field.defaultValue !== undefined) return field.defaultValue;
  if (Array.isArray(field.enumValues) && field.enumValues.length > 0) return field.required ? field.enumValues[0] : "";
  if (field.type === "boolean") return false;
  return "";
}

export function configToSend(fields: SmitheryConfigField[], values: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const field of fields) {
    const value = values[field.key];
    if (typeof value === "boolean") {
      if (value || field.required || field.defaultValue !== undefined) out[field.key] = value;
    } else if (typeof value === "number") {
      out[field.key] = value;
    } else if (typeof value === "string" && value.trim() !== "") {
      out[field.key] = value.trim();
    }
  }
  return out;
}

export function blockedConfigFields(fields: SmitheryConfigField[]): SmitheryConfigField[] {
  return fields.filter((field) => field.required && field.source === "unknown");
}

// Characters of a tool result shown at most: a result of megabytes would stall the page as one text.
export const MCP_RESULT_PREVIEW_CHARS = 20000;

// The result as indented JSON, cut to its first `max` characters; `total` is the whole text's length.
export function toolResultPreview(value: unknown, max = MCP_RESULT_PREVIEW_CHARS): { text: string; total: number; cut: boolean } {
  const text = JSON.stringify(value, null, 2) ?? "null";
  return text.length > max ? { text: text.slice(0, max), total: text.length, cut: true } : { text, total: text.length, cut: false };
}
