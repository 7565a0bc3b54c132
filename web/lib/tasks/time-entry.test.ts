import { describe, expect, it } from "vitest";
import { readTypedTime, showTypedTime } from "@/lib/tasks/time-entry";

describe("a time as people type it", () => {
  it.each<[string, string | null]>([
    ["9:15a", "09:15"],
    ["9:15 am", "09:15"],
    ["9:15 a.m.", "09:15"],
    ["915p", "21:15"],
    ["9:15PM", "21:15"],
    ["21:15", "21:15"],
    ["0915", "09:15"],
    ["2115", "21:15"],
    ["9.15", "09:15"],
    ["9h15", "09:15"],
    ["9", "09:00"],
    ["9pm", "21:00"],
    ["12a", "00:00"],
    ["12p", "12:00"],
    ["12:30am", "00:30"],
    ["0", "00:00"],
    ["00:00", "00:00"],
    ["23:59", "23:59"],
    ["16:30:00", "16:30"],
    ["  7:05  ", "07:05"],
    ["9：15", "09:15"],
    ["下午3:30", "15:30"],
    ["上午9:15", "09:15"],
    ["9:15\u202fPM", "21:15"],
    ["25:00", null],
    ["24:00", null],
    ["9:75", null],
    ["960", null],
    ["13pm", null],
    ["0am", null],
    ["9:5", null],
    ["abc", null],
    ["a", null],
    ["", null],
    ["   ", null],
    ["9:15x", null],
    ["-1", null],
    ["12345", null],
    ["1".repeat(40), null],
  ])("%j reads as %j", (typed, expected) => {
    expect(readTypedTime(typed)).toBe(expected);
  });

  it.each(["en-US", "zh-CN", "es-ES", "fr-FR"])("reads back what it shows in %s", (locale) => {
    for (const time of ["00:00", "09:05", "12:00", "12:30", "21:15", "23:59"]) expect(readTypedTime(showTypedTime(time, locale))).toBe(time);
  });

  it("shows a time the way the locale writes it", () => {
    expect(showTypedTime("21:15", "en-US").replace(/\s/g, " ")).toBe("9:15 PM");
    expect(showTypedTime("21:15", "zh-CN")).toBe("21:15");
  });
});
