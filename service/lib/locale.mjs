// Locales of the interface and how a request names its own.
export const APP_LOCALES = ["en-US", "zh-CN", "fr-FR", "es-ES"];

// Picks the locale by its first two letters, as the interface does; anything else is en-US.
export function normalizeLocale(value) {
  const text = String(value ?? "")
    .trim()
    .replace(/_/g, "-")
    .toLowerCase();
  if (text.startsWith("zh")) return "zh-CN";
  if (text.startsWith("fr")) return "fr-FR";
  if (text.startsWith("es")) return "es-ES";
  return "en-US";
}

export const requestUiLocale = (req) => normalizeLocale(req.headers["x-quorve-ui-locale"]);
export const requestContentLocale = (req) => normalizeLocale(req.headers["x-quorve-content-locale"] ?? req.headers["x-quorve-ui-locale"]);

// A table's entry for the locale, else its en-US one.
export const inLocale = (table, locale) => table[locale] ?? table["en-US"];
