import { parse, TYPE, type MessageFormatElement } from "@formatjs/icu-messageformat-parser";
import { createTranslator } from "next-intl";
import { describe, expect, it } from "vitest";
import enUS from "@/messages/en-US.json";
import esES from "@/messages/es-ES.json";
import frFR from "@/messages/fr-FR.json";
import zhCN from "@/messages/zh-CN.json";

type Tree = { [key: string]: unknown };

// Dot-joined paths of every message; lists (the legal pages' sections) count as one value each.
function leaves(tree: Tree, prefix = ""): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "object" && value !== null && !Array.isArray(value)) {
      for (const [p, v] of leaves(value as Tree, path)) out.set(p, v);
    } else {
      out.set(path, value);
    }
  }
  return out;
}

function strings(value: unknown): string[] {
  if (typeof value === "string") return [value];
  if (Array.isArray(value)) return value.flatMap(strings);
  if (typeof value === "object" && value !== null) return Object.values(value).flatMap(strings);
  return [];
}

// Simple arguments, plurals (with their "#") and literals are the forms the catalogs use.
function walkMessage(message: string, visit: (name: string, plural: boolean) => void) {
  const walk = (elements: MessageFormatElement[]) => {
    for (const element of elements) {
      if (element.type === TYPE.argument) visit(element.value, false);
      else if (element.type === TYPE.plural) {
        visit(element.value, true);
        for (const option of Object.values(element.options)) walk(option.value);
      } else if (element.type !== TYPE.literal && element.type !== TYPE.pound) throw new Error(`only simple and plural arguments are used: ${message}`);
    }
  };
  walk(parse(message));
}

function argumentNames(message: string): string[] {
  const names = new Set<string>();
  walkMessage(message, (name) => names.add(name));
  return [...names].sort();
}

// Arguments that count things: each is a plural in every catalog, so that a language can say "1 task"
// and "2 tasks" (the messages below only show the figure, with no word that depends on it).
const COUNTED = ["count", "hours", "days", "weeks", "skills", "approvals", "bytes", "actions", "actionCount", "pendingCheckins", "checkinTotal", "characters"];
const FIGURE_ONLY = [
  "AchievementsCard.remaining",
  "AssistantPersonalization.setupIncomplete",
  "CompanionSessionsCard.progress",
  "CompanionSessionsCard.friction",
  "Notifications.modal.showing",
];

function countsWithoutPlural(catalog: Tree): string[] {
  const found: string[] = [];
  for (const [path, value] of leaves(catalog)) {
    if (FIGURE_ONLY.includes(path)) continue;
    for (const message of strings(value)) {
      walkMessage(message, (name, plural) => {
        if (COUNTED.includes(name) && !plural) found.push(`${path} {${name}}`);
      });
    }
  }
  return found;
}

const BY_DESIGN_MISSING = [
  "TodayPage.textMode.sectionHeaders.today",
  "TodayPage.textMode.sectionHeaders.tomorrow",
  "TodayPage.textMode.lineCountSuffix",
  "TodayPage.textMode.completedCountSuffix",
  "TodayPage.textMode.hints.newTask",
  "TodayPage.textMode.hints.done",
  "TodayPage.textMode.hints.enter",
  "TodayPage.textMode.hints.tab",
  "AuthLogin.errors.fallback",
];

const base = leaves(enUS);
const catalogs: Array<[string, Tree, string[]]> = [
  ["zh-CN", zhCN, []],
  ["fr-FR", frFR, BY_DESIGN_MISSING],
  ["es-ES", esES, BY_DESIGN_MISSING],
];

describe("locale catalogs", () => {
  it.each(catalogs)("%s has every en-US key except those it lacks by design, and no key of its own", (_, catalog, missing) => {
    const keys = leaves(catalog);
    expect([...base.keys()].filter((k) => !keys.has(k)).sort()).toEqual([...missing].sort());
    expect([...keys.keys()].filter((k) => !base.has(k))).toEqual([]);
  });

  it.each(catalogs)("every %s message parses as ICU with the en-US argument names", (_, catalog) => {
    for (const [path, value] of leaves(catalog)) {
      const ours = strings(value).map(argumentNames);
      const theirs = strings(base.get(path)).map(argumentNames);
      expect({ path, args: ours }).toEqual({ path, args: theirs });
    }
  });

  it.each([["en-US", enUS as Tree], ...catalogs.map(([name, catalog]) => [name, catalog] as [string, Tree])])("every count in %s is a plural", (_, catalog) => {
    expect(countsWithoutPlural(catalog)).toEqual([]);
  });

  it("the count check rejects a count given as a bare figure", () => {
    expect(countsWithoutPlural({ TodayPage: { overdue: "{count} overdue tasks", fine: "{count, plural, one {# task} other {# tasks}}" } })).toEqual([
      "TodayPage.overdue {count}",
    ]);
  });

  it.each([
    ["en-US", "TodayPage.overdueAlert.countLabel", { count: 1 }, "1 overdue task"],
    ["en-US", "TodayPage.overdueAlert.countLabel", { count: 3 }, "3 overdue tasks"],
    ["fr-FR", "TodayPage.overdueAlert.countLabel", { count: 1 }, "1 tâche en retard"],
    ["es-ES", "TodayPage.overdueAlert.countLabel", { count: 2 }, "2 tareas atrasadas"],
    ["zh-CN", "TodayPage.overdueAlert.countLabel", { count: 1 }, "1 个逾期任务"],
    ["en-US", "LocalRuntime.commandWorkbench.labels.outputSizeValue", { bytes: 12345 }, "12,345 bytes"],
    ["en-US", "LocalRuntime.mcpWorkbench.labels.resultCut", { shown: 1, characters: 1 }, "Showing the first 1 of 1 character."],
    ["zh-CN", "LocalRuntime.mcpWorkbench.labels.resultCut", { shown: 20, characters: 110123 }, "仅显示前 20 个字符，共 110,123 个。"],
  ] as Array<[string, string, Record<string, number>, string]>)("%s %s with %o reads %j", (locale, path, values, text) => {
    const messages = { "en-US": enUS, "fr-FR": frFR, "es-ES": esES, "zh-CN": zhCN }[locale];
    const t = createTranslator({ locale, messages }) as unknown as (key: string, values: Record<string, number>) => string;
    expect(t(path, values)).toBe(text);
  });

  it("en-US messages parse, namespaces are PascalCase and keys camelCase or service codes", () => {
    for (const [path, value] of base) {
      strings(value).forEach(argumentNames);
      const [namespace, ...rest] = path.split(".");
      expect(namespace).toMatch(/^[A-Z][A-Za-z0-9]*$/);
      for (const part of rest) expect(part).toMatch(/^[a-z][A-Za-z0-9_]*$/);
      expect(rest.length).toBeLessThanOrEqual(5);
    }
  });

  it.each([
    ["TodayPage.textMode.sectionHeaders.today", "Today", "今天"],
    ["TodayPage.textMode.sectionHeaders.tomorrow", "Tomorrow", "明天"],
    ["AuthLogin.errors.fallback", "Login failed. Please try again later.", "登录失败，请稍后重试。"],
    ["Language.options.zhCN.label", "简体中文", "简体中文"],
    ["Language.options.enUS.description", "Use English for the interface and AI replies", "Use English for the interface and AI replies"],
    ["Metadata.title", "Larkspan - Your Next Action Assistant", "澜序 Larkspan - 下一步行动助手"],
    ["Manifest.shortName", "Larkspan", "澜序"],
  ])("%s reads %j in en-US and %j in zh-CN", (path, en, zh) => {
    expect(base.get(path)).toBe(en);
    expect(leaves(zhCN).get(path)).toBe(zh);
  });
});
