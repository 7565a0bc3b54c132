// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { formatLocalizedDateTime, formatLocalizedNumber, resolveDateLocale } from "@/lib/locale/format";
import { getLocaleMessageKey, normalizeAppLocale, setAppLocaleCookie } from "@/lib/locale/locales";
import { createTranslator, loadMessages, loadTranslator, mergeMessages } from "@/lib/locale/messages";
import { clearPreAuthLocaleSelection, getPreAuthLocaleSelection, persistPreAuthLocaleSelection } from "@/lib/locale/pre-auth";

describe("normalizeAppLocale", () => {
  it.each([
    [null, "en-US"],
    [undefined, "en-US"],
    ["", "en-US"],
    ["   ", "en-US"],
    ["xx", "en-US"],
    ["de-DE", "en-US"],
    ["EN_gb", "en-US"],
    ["fr", "fr-FR"],
    [" fr-CA ", "fr-FR"],
    ["es-419", "es-ES"],
    ["ZH_cn", "zh-CN"],
    ["zh-Hant-TW", "zh-CN"],
    ["zh-cn", "zh-CN"],
    ["es-ES", "es-ES"],
    [42, "en-US"],
  ])("%j gives %s", (value, expected) => {
    expect(normalizeAppLocale(value)).toBe(expected);
  });

  it.each([
    ["en-US", "enUS"],
    ["zh-CN", "zhCN"],
    ["fr-FR", "frFR"],
    ["es-ES", "esES"],
  ] as const)("catalog key of %s is %s", (locale, key) => {
    expect(getLocaleMessageKey(locale)).toBe(key);
  });
});

describe("locale cookie and the choice before sign-in", () => {
  afterEach(() => {
    document.cookie = "larkspan-ui-locale=; max-age=0; path=/";
    window.localStorage.clear();
  });

  it("writes the cookie and the stored choice, and reads the choice back normalised", () => {
    expect(getPreAuthLocaleSelection()).toBeNull();
    persistPreAuthLocaleSelection("zh-CN");
    expect(document.cookie).toContain("larkspan-ui-locale=zh-CN");
    expect(getPreAuthLocaleSelection()).toBe("zh-CN");
    window.localStorage.setItem("vantel-app-web:pre-auth-locale:v1", "es_MX");
    expect(getPreAuthLocaleSelection()).toBe("es-ES");
    clearPreAuthLocaleSelection();
    expect(getPreAuthLocaleSelection()).toBeNull();
    setAppLocaleCookie("fr-FR");
    expect(document.cookie).toContain("larkspan-ui-locale=fr-FR");
  });
});

describe("catalog merging and the plain translator", () => {
  const en = { A: { list: ["x", "y"], keep: "English", nested: { deep: "deep en" } }, B: "b" };

  it("keeps English for missing keys, merges objects and replaces lists whole", () => {
    const merged = mergeMessages(en, { A: { list: ["z"], nested: { other: "autre" } } });
    expect(merged).toEqual({ A: { list: ["z"], keep: "English", nested: { deep: "deep en", other: "autre" } }, B: "b" });
    expect(en.A.list).toEqual(["x", "y"]);
  });

  it.each([
    ["A.keep", undefined, "English"],
    ["A.missing", undefined, "A.missing"],
    ["A.nested", undefined, "A.nested"],
  ])("translates %s without a namespace", (key, values, expected) => {
    expect(createTranslator(en)(key, values)).toBe(expected);
  });

  it("fills named values, leaves unknown names and reports has/raw", () => {
    const t = createTranslator({ N: { hi: "Hi {name}, {count} left {missing}", plain: "Plain {x" } }, "N");
    expect(t("hi", { name: "Ada", count: 0, missing: null })).toBe("Hi Ada, 0 left {missing}");
    expect(t("plain")).toBe("Plain {x");
    expect(t.has("hi")).toBe(true);
    expect(t.has("nope")).toBe(false);
    expect(t.raw("hi")).toBe("Hi {name}, {count} left {missing}");
  });

  it("shows English for the keys French lacks, and the namespace path for unknown keys", async () => {
    const fr = await loadMessages("fr");
    const t = createTranslator(fr, "AuthLogin");
    expect(t("errors.fallback")).toBe("Login failed. Please try again later.");
    expect(t("errors.invalidCredentials")).not.toBe("Login failed. Please check your email and password.");
    const zh = await loadTranslator("zh-CN", "Language");
    expect(zh("doesNotExist")).toBe("Language.doesNotExist");
    expect(zh("options.zhCN.label")).toBe("简体中文");
    expect((await loadTranslator("zh-CN"))("TodayPage.textMode.sectionHeaders.tomorrow")).toBe("明天");
  });
});

describe("formatting", () => {
  it.each(["not a date", "2024-13-45T99:00", Number.NaN])("gives null for the invalid date %j", (value) => {
    expect(formatLocalizedDateTime(value, "en-US")).toBeNull();
  });

  it("formats with the normalised locale and the options", () => {
    const date = "2024-03-05T08:09:00Z";
    expect(formatLocalizedDateTime(date, "fr", { timeZone: "UTC", day: "numeric", month: "long" })).toBe("5 mars");
    expect(formatLocalizedDateTime(new Date(date), null, { timeZone: "UTC", month: "short" })).toBe("Mar");
    expect(formatLocalizedNumber(1234.5, "es-ES", { minimumFractionDigits: 1 })).toBe("1234,5");
  });

  it.each([
    ["zh-CN", "zh-CN", 1],
    ["fr-FR", "fr", 1],
    ["es", "es", 1],
    ["xx", "en-US", 0],
  ])("date locale of %s is %s with weeks starting on day %s", (locale, code, weekStartsOn) => {
    const resolved = resolveDateLocale(locale);
    expect(resolved.code).toBe(code);
    expect(resolved.options?.weekStartsOn).toBe(weekStartsOn);
  });

  it("names the day picker's month buttons in the interface language", () => {
    const next = (locale: string) => (resolveDateLocale(locale) as { labels?: { labelNext?: unknown } }).labels?.labelNext;
    expect([next("en-US"), next("zh-CN")]).toEqual(["Go to the Next Month", "前往下个月"]);
  });
});
