import { describe, expect, it } from "vitest";
import { PreferenceReplies } from "@/components/settings/preference-replies";

const STORED = { style: "standard", sound: true };

// Two changes asked in order (a, then b); each reply is the whole record as the service had it after
// that change; the replies are taken in the order given.
describe("PreferenceReplies", () => {
  it.each([
    ["same preference, the newest answers last", { style: "gentle" }, { style: "guardrail" }, ["a", "b"], { style: "guardrail", sound: true }],
    ["same preference, the newest answers first", { style: "gentle" }, { style: "guardrail" }, ["b", "a"], { style: "guardrail", sound: true }],
    ["other preferences, the older answers last", { style: "gentle" }, { sound: false }, ["b", "a"], { style: "gentle", sound: false }],
    ["other preferences, the older answers first", { style: "gentle" }, { sound: false }, ["a", "b"], { style: "gentle", sound: false }],
  ])("%s", (_, a, b, order, expected) => {
    const replies = new PreferenceReplies();
    const tickets = { a: replies.start(a), b: replies.start(b) };
    // The service does the changes in the order their replies come.
    let service: Record<string, unknown> = STORED;
    let shown: Record<string, unknown> = STORED;
    for (const which of order as Array<"a" | "b">) {
      service = { ...service, ...(which === "a" ? a : b) };
      shown = replies.take(shown, tickets[which], service);
    }
    expect(shown).toEqual(expected);
  });
});
