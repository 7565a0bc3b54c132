import { describe, expect, it } from "vitest";
import {
  formatLocalProcessTimestamp,
  getLocalProcessStatusMeta,
  isTerminalLocalProcessStatus,
  LocalProcessInputError,
  parseLocalProcessArgsInput,
  parseOptionalLocalProcessInteger,
} from "@/lib/native/local-process";

describe("argument line splitting", () => {
  it.each([
    ["build \"two words\" 'single pair' \u201Ccurly pair\u201D", ["build", "two words", "single pair", "curly pair"]],
    ['x"y z"', ['x"y', 'z"']],
    ["\u2018a b\u2019 c", ["a b", "c"]],
    ["\"\" ''", []],
    ["   \t ", []],
  ])("%j", (line, args) => {
    expect(parseLocalProcessArgsInput(line)).toEqual(args);
  });
});

describe("optional integer fields", () => {
  it.each([
    ["  ", false, undefined],
    ["0", true, 0],
    ["1e3", false, 1000],
    ["0x10", false, 16],
    [" 42 ", false, 42],
  ])("%j (allowZero %s) yields %j", (text, allowZero, value) => {
    expect(parseOptionalLocalProcessInteger(text, { allowZero })).toBe(value);
  });

  it.each([
    ["0", false, "positiveRequired"],
    ["-5", false, "positiveRequired"],
    ["-5", true, "nonNegativeRequired"],
    ["1.5", false, "integerRequired"],
    ["soon", true, "integerRequired"],
    ["12abc", false, "integerRequired"],
  ])("%j (allowZero %s) fails with %s", (text, allowZero, code) => {
    let thrown: unknown;
    try {
      parseOptionalLocalProcessInteger(text, { allowZero });
    } catch (error) {
      thrown = error;
    }
    expect(thrown).toBeInstanceOf(LocalProcessInputError);
    expect(thrown).toMatchObject({ code, message: code, name: "LocalProcessInputError" });
  });
});

describe("process status", () => {
  it.each([
    [undefined, true],
    ["", true],
    ["queued", true],
    ["completed", true],
    ["running", false],
    ["terminating", false],
  ])("%j is terminal: %s", (status, terminal) => {
    expect(isTerminalLocalProcessStatus(status)).toBe(terminal);
  });

  it.each([
    ["running", "运行中", "sky"],
    ["terminating", "停止中", "amber"],
    ["completed", "已完成", "emerald"],
    ["timed_out", "已超时", "red"],
    ["terminated", "已终止", "slate"],
    ["failed", "执行失败", "red"],
    ["unknown", "状态未知", "amber"],
    ["queued", "未启动", "slateLight"],
    [undefined, "未启动", "slateLight"],
    ["toString", "未启动", "slateLight"],
  ])("%j shows %s in %s", (status, label, tone) => {
    expect(getLocalProcessStatusMeta(status)).toEqual({ label, tone });
  });

  it("formats timestamps and passes other texts through", () => {
    expect(formatLocalProcessTimestamp("")).toBeUndefined();
    expect(formatLocalProcessTimestamp(null)).toBeUndefined();
    expect(formatLocalProcessTimestamp("not a date")).toBe("not a date");
    expect(formatLocalProcessTimestamp("2026-01-02T03:04:05Z", "en-US")).toBe(new Date("2026-01-02T03:04:05Z").toLocaleString("en-US"));
  });
});
