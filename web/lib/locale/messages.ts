import { type AppLocale, normalizeAppLocale } from "@/lib/locale/locales";

export type Messages = { [key: string]: MessageValue };
export type MessageValue = string | MessageValue[] | { [key: string]: MessageValue };

// Each catalog is its own chunk, fetched the first time its locale is needed.
const catalogLoaders: Record<AppLocale, () => Promise<Messages>> = {
  "en-US": () => import("@/messages/en-US.json").then((m) => m.default as Messages),
  "zh-CN": () => import("@/messages/zh-CN.json").then((m) => m.default as Messages),
  "fr-FR": () => import("@/messages/fr-FR.json").then((m) => m.default as Messages),
  "es-ES": () => import("@/messages/es-ES.json").then((m) => m.default as Messages),
};

const loaded = new Map<AppLocale, Promise<Messages>>();

function loadCatalog(locale: AppLocale): Promise<Messages> {
  let pending = loaded.get(locale);
  if (!pending) {
    pending = catalogLoaders[locale]();
    // A failed load may be tried again later.
    pending.catch(() => loaded.delete(locale));
    loaded.set(locale, pending);
  }
  return pending;
}

function isPlainObject(value: unknown): value is { [key: string]: MessageValue } {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Objects merge key by key; anything else (lists included) from the overlay replaces the base value.
export function mergeMessages(base: Messages, overlay: Messages): Messages {
  const result: Messages = { ...base };
  for (const [key, value] of Object.entries(overlay)) {
    const current = result[key];
    result[key] = isPlainObject(current) && isPlainObject(value) ? mergeMessages(current, value) : value;
  }
  return result;
}

export async function loadMessages(locale: unknown): Promise<Messages> {
  const normalized = normalizeAppLocale(locale);
  const base = await loadCatalog("en-US");
  if (normalized === "en-US") return base;
  return mergeMessages(base, await loadCatalog(normalized));
}

export type Translator = {
  (key: string, values?: Record<string, unknown>): string;
  has: (key: string) => boolean;
  raw: (key: string) => unknown;
};

function lookup(messages: Messages, path: string): unknown {
  let node: unknown = messages;
  for (const part of path.split(".")) {
    if (!isPlainObject(node) || !Object.prototype.hasOwnProperty.call(node, part)) return undefined;
    node = node[part];
  }
  return node;
}

// A plain translator for texts needed outside the intl context: "{name}" substitution only.
export function createTranslator(messages: Messages, namespace?: string): Translator {
  const pathOf = (key: string) => (namespace ? `${namespace}.${key}` : key);
  const translate = ((key: string, values?: Record<string, unknown>) => {
    const path = pathOf(key);
    const found = lookup(messages, path);
    if (typeof found !== "string") return path;
    return found.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
      const value = values?.[name];
      return value === undefined || value === null ? whole : String(value);
    });
  }) as Translator;
  translate.has = (key) => typeof lookup(messages, pathOf(key)) === "string";
  translate.raw = (key) => lookup(messages, pathOf(key));
  return translate;
}

export async function loadTranslator(locale: unknown, namespace?: string): Promise<Translator> {
  return createTranslator(await loadMessages(locale), namespace);
}
