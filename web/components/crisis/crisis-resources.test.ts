import { describe, expect, it } from "vitest";
import { hotlineTarget, institutionTarget, readCrisisResources } from "@/components/crisis/crisis-resources";

describe("crisis resources", () => {
  it.each<[string | null, string | null]>([
    ["tel:+86 400 161 9995", "tel:+86 400 161 9995"],
    ["400-161-9995", "tel:400-161-9995"],
    ["400 161 9995", null],
    ["+864001619995", null],
    ["javascript:alert(1)", null],
    [null, null],
  ])("a hotline with contact %j leads to %j", (contact, target) => {
    expect(hotlineTarget(contact)).toBe(target);
  });

  it("opens only web addresses for institutions", () => {
    expect(institutionTarget("https://example.test/")).toBe("https://example.test/");
    expect(institutionTarget("www.example.test")).toBeNull();
    expect(institutionTarget(null)).toBeNull();
  });

  it("reads a reply with missing or odd lists as empty lists of the section's kind", () => {
    expect(readCrisisResources({ hotlines: [{ name: "A", contact: 5 }, "x"], disclaimer: 1 })).toEqual({
      hotlines: [{ type: "hotline", name: "A", description: "", contact: null, icon: "" }],
      institutions: [],
      self_help_tips: [],
      disclaimer: "",
    });
    expect(() => readCrisisResources(null)).toThrow();
  });
});
