import { describe, expect, it } from "vitest";
import {
  blockedConfigFields,
  configToSend,
  draftToolArguments,
  initialConfigValue,
  parseToolArguments,
  resolveMcpSelection,
  smitheryInstallName,
  toolResultPreview,
} from "@/components/local-runtime/mcp-rules";
import { runKindLabel, runRequestDetails, runStatusMeta, runTitle } from "@/components/local-runtime/run-details";
import {
  matchInstalledSkill,
  rankSkillCandidates,
  RECOMMENDED_SKILL_TOPICS,
  runnableSkills,
  skillConfidence,
  topicStatus,
  topicWords,
  visibleTopics,
  type RankedCandidate,
} from "@/components/local-runtime/skill-ranking";
import type { LocalCapabilitySummary } from "@/lib/native/local-agent";

const topic = (id: string) => RECOMMENDED_SKILL_TOPICS.find((t) => t.id === id)!;
const t = (key: string, values?: Record<string, string | number>) => (values ? `${key}${JSON.stringify(values)}` : key);

describe("recommended skill topics", () => {
  it("shows the topics of the chosen packs in table order", () => {
    expect(visibleTopics(["office_bridge"]).map((x) => x.id)).toEqual(["word-docx", "excel-xlsx", "nano-pdf"]);
    expect(visibleTopics(["learning_capture", "office_bridge"]).map((x) => x.id)).toEqual([
      "word-docx",
      "excel-xlsx",
      "nano-pdf",
      "summarize",
      "openai-whisper",
      "obsidian",
    ]);
    expect(visibleTopics([])).toEqual([]);
  });

  it("takes a topic's distinct words of two characters or more", () => {
    expect(topicWords(topic("word-docx"))).toEqual(["word", "docx", "document"]);
    expect(topicWords(topic("summarize"))).toEqual(["summarize", "summary", "summarization", "digest"]);
  });

  it("ranks by match score, then registry score, then registry order, capping the registry score at 5", () => {
    const ranked = rankSkillCandidates(topic("word-docx"), [
      { slug: "plain", displayName: "Plain", summary: "nothing", score: 12 },
      { slug: "word-docx", displayName: "Word / DOCX", summary: "docx documents", score: 1 },
      { slug: "tie-b", displayName: "Tie", summary: "", score: 0 },
      { slug: "tie-a", displayName: "Tie", summary: "", score: 0 },
    ]);
    expect(ranked.map((c) => c.slug)).toEqual(["word-docx", "plain", "tie-b", "tie-a"]);
    expect(ranked[1].matchScore).toBeCloseTo(4);
    // word 1.1 + docx 1.1 + document 1.6 + 0.8 + title 5 + slug 4 + title in haystack 2
    expect(ranked[0].matchScore).toBeCloseTo(15.6);
    expect(ranked[0].keywordCoverage).toBe(1);
  });

  const candidate = (slug: string, matchScore: number, keywordCoverage: number): RankedCandidate => ({ slug, displayName: slug, matchScore, keywordCoverage });

  it.each([
    [[], "low", "noCandidates"],
    [[candidate("word-docx", 0, 0)], "high", "exactMatch"],
    [[candidate("a", 3.2, 0.7), candidate("b", 2.0, 1)], "high", "clearLeader"],
    [[candidate("a", 3.19, 0.7), candidate("b", 2.0, 1)], "medium", "needsReview"],
    [[candidate("a", 1.2, 0.7)], "high", "clearLeader"],
    [[candidate("a", 9, 0.45)], "medium", "needsReview"],
    [[candidate("a", 9, 0.44)], "low", "ambiguous"],
  ] as Array<[RankedCandidate[], string, string]>)("confidence of %j", (ranked, level, reason) => {
    expect(skillConfidence(topic("word-docx"), ranked)).toEqual({ level, reason });
  });

  const skill = (fields: Partial<LocalCapabilitySummary>): LocalCapabilitySummary => ({ name: "x", enabled: true, ...fields });

  it("matches an installed skill by title, slug or word coverage only", () => {
    const named = skill({ name: "Summarize" });
    expect(matchInstalledSkill(topic("summarize"), [named])).toBe(named);
    expect(matchInstalledSkill(topic("summarize"), [skill({ name: "notes", description: "a daily digest" })])).toBeNull();
    const bySlug = skill({ name: "w", slug: "word-docx" });
    expect(matchInstalledSkill(topic("word-docx"), [skill({ name: "other" }), bySlug])).toBe(bySlug);
    expect(matchInstalledSkill(topic("word-docx"), [])).toBeNull();
  });

  it.each([
    [{ hasError: true, running: true, installedSkill: null }, "failed"],
    [{ hasError: false, running: true, installedSkill: null }, "installing"],
    [{ hasError: false, running: false, installedSkill: skill({ runtime: { readiness: "ready" } }) }, "available"],
    [{ hasError: false, running: false, installedSkill: skill({ runtime: { readiness: "needs_setup" } }) }, "setup_required"],
    [{ hasError: false, running: false, installedSkill: skill({}) }, "installed"],
    [{ hasError: false, running: false, installedSkill: null }, "not_installed"],
  ])("topic status %#", (args, status) => {
    expect(topicStatus(args)).toBe(status);
  });

  it("lists runnable skills by the runtime's runner flag, else by a runner command", () => {
    const skills = [
      skill({ name: "flagged", runtime: { hasRunner: true } }),
      skill({ name: "refused", runtime: { hasRunner: false }, runner: { command: "sh" } }),
      skill({ name: "commanded", runner: { command: "sh" } }),
      skill({ name: "bare" }),
    ];
    expect(runnableSkills(skills).map((s) => s.name)).toEqual(["flagged", "commanded"]);
  });
});

describe("tool argument drafts", () => {
  const schema = (input_schema: unknown) => JSON.parse(draftToolArguments({ input_schema }));

  it.each([
    [{ type: "object", required: ["query"], properties: { query: { type: "string" }, limit: { type: "integer" } } }, { query: "" }],
    [
      { type: "object", properties: { query: { type: "string" }, limit: { type: "integer" } } },
      { query: "", limit: 0 },
    ],
    [
      { properties: { n: { type: "string", default: 5 }, on: { type: "boolean" }, tags: { type: "array", items: { type: "number" } } } },
      { n: 5, on: false, tags: [0] },
    ],
    [
      { properties: { pick: { enum: ["a", "b"] }, eg: { type: "string", examples: ["hi"] }, t: { type: ["integer", "null"] }, bad: 3 } },
      { pick: "a", eg: "hi", t: 0, bad: "" },
    ],
    [
      { properties: { a: { properties: { b: { properties: { c: { properties: { d: { properties: { e: { type: "integer" } } } } } } } } } } },
      { a: { b: { c: { d: { e: "" } } } } },
    ],
    [["not", "an", "object"], {}],
    [{ type: "string" }, {}],
  ])("%j drafts %j", (input, draft) => {
    expect(schema(input)).toEqual(draft);
  });

  it("drafts {} without a tool and refuses argument texts that are no object", () => {
    expect(draftToolArguments(null)).toBe("{}");
    expect(parseToolArguments("  ")).toEqual({ ok: true, value: {} });
    expect(parseToolArguments('{"a":1}')).toEqual({ ok: true, value: { a: 1 } });
    expect(parseToolArguments("[1]")).toEqual({ ok: false, reason: "notObject" });
    expect(parseToolArguments("null")).toEqual({ ok: false, reason: "notObject" });
    expect(parseToolArguments("{oops")).toMatchObject({ ok: false, reason: "json" });
  });

  it("shows a large result cut, with its whole length", () => {
    expect(toolResultPreview({ a: 1 })).toEqual({ text: '{\n  "a": 1\n}', total: 12, cut: false });
    const big = toolResultPreview({ text: "x".repeat(50000) });
    expect([big.text.length, big.total, big.cut, big.text.startsWith('{\n  "text": "xxx')]).toEqual([20000, 50016, true, true]);
  });
});

describe("the MCP workbench's selection after a catalog load", () => {
  const server = (name: string, ...tools: string[]) => ({ name, tools: tools.map((tool) => ({ name: tool })) });
  const catalog = { servers: [server("bare"), server("fs", "read_file", "read_text_file"), server("notes", "find")] };

  it.each([
    ["keeps the pair while the catalog has it", { server: "fs", tool: "read_text_file" }, { server: "fs", tool: "read_text_file" }],
    ["keeps a server without tools", { server: "bare", tool: "" }, { server: "bare", tool: "" }],
    ["takes the server's first tool when the tool is gone", { server: "notes", tool: "read_text_file" }, { server: "notes", tool: "find" }],
    ["takes the first server with tools when the server is gone", { server: "gone", tool: "find" }, { server: "fs", tool: "read_file" }],
    ["starts on the first server with tools", { server: "", tool: "" }, { server: "fs", tool: "read_file" }],
  ])("%s", (_name, current, expected) => {
    expect(resolveMcpSelection(catalog, current)).toEqual(expected);
  });

  it("gives the same selection back when nothing changes, and none without servers", () => {
    const current = { server: "fs", tool: "read_text_file" };
    expect(resolveMcpSelection(catalog, current)).toBe(current);
    expect(resolveMcpSelection({}, current)).toEqual({ server: "", tool: "" });
  });
});

describe("registry install rules", () => {
  it.each([
    ["@owner/two words", "owner-two-words"],
    ["  acme/github.issues_v2 ", "acme-github.issues_v2"],
    ["@@//", "smithery-server"],
  ])("install name of %j is %j", (qualified, name) => {
    expect(smitheryInstallName(qualified)).toBe(name);
  });

  const fields = [
    { key: "token", type: "string", required: true, source: "header" },
    { key: "verbose", type: "boolean", required: false, source: "query" },
    { key: "strict", type: "boolean", required: true, source: "query" },
    { key: "mode", type: "string", required: true, enumValues: ["fast", "slow"], source: "query" },
    { key: "region", type: "string", required: false, enumValues: ["eu"], source: "query" },
    { key: "limit", type: "integer", defaultValue: 3, source: "unknown" },
    { key: "secret", type: "string", required: true, source: "unknown" },
  ];

  it("starts fields at their defaults and sends only what was set", () => {
    expect(fields.map(initialConfigValue)).toEqual(["", false, false, "fast", "", 3, ""]);
    const values = { token: "  abc  ", verbose: false, strict: false, mode: "fast", region: " ", limit: 3, secret: "" };
    expect(configToSend(fields, values)).toEqual({ token: "abc", strict: false, mode: "fast", limit: 3 });
    expect(configToSend(fields, { ...values, verbose: true })).toMatchObject({ verbose: true });
    expect(blockedConfigFields(fields).map((f) => f.key)).toEqual(["secret"]);
  });
});

describe("run descriptions", () => {
  it.each([
    ["set_clipboard", { clipboard_content: "  secret text  " }, [["requestDetail.clipboard", 'requestDetail.clipboardCharacters{"count":11}', false]]],
    ["invoke_mcp_tool", { server_name: "echo", arguments: {} }, [["requestDetail.mcpTool", "echo", true]]],
    [
      "invoke_mcp_tool",
      { server_name: "echo", tool_name: "say", arguments: { a: 1 } },
      [
        ["requestDetail.mcpTool", "echo / say", true],
        ["requestDetail.arguments", '{\n  "a": 1\n}', true],
      ],
    ],
    [
      "start_process",
      { command: "ls", args: ["-l", "/tmp"], cwd: " /home ", detached: true },
      [
        ["requestDetail.command", "ls -l /tmp", true],
        ["requestDetail.workingDirectory", "/home", true],
        ["requestDetail.startMode", "requestDetail.backgroundProcess", false],
      ],
    ],
    [
      "write_file",
      { path: "/a", overwrite: false },
      [
        ["requestDetail.path", "/a", true],
        ["requestDetail.writeMode", "requestDetail.writeIfMissing", false],
      ],
    ],
    [
      "read_file",
      { path: "/a", max_bytes: 10, encoding: "" },
      [
        ["requestDetail.path", "/a", true],
        ["requestDetail.readLimit", "10", false],
      ],
    ],
    [
      "poll_watch_events",
      { watch_id: "w1", clear: true },
      [
        ["requestDetail.watchId", "w1", true],
        ["requestDetail.clearAfterRead", "requestDetail.yes", false],
      ],
    ],
    [
      "stop_process",
      { process_id: "p1", signal: "SIGKILL" },
      [
        ["requestDetail.processId", "p1", true],
        ["requestDetail.signal", "SIGKILL", false],
      ],
    ],
    [
      "invoke_skill",
      { skill_name: "hello", skill_args: ["a", "b"] },
      [
        ["requestDetail.skill", "hello", true],
        ["requestDetail.arguments", "a b", true],
      ],
    ],
    [
      "run_command",
      { command: "echo", args: ["hi"], path: "/x" },
      [
        ["requestDetail.command", "echo hi", true],
        ["requestDetail.path", "/x", true],
      ],
    ],
  ])("%s %j", (kind, payload, details) => {
    expect(runRequestDetails(kind, payload, t).map((d) => [d.label, d.value, d.code])).toEqual(details);
  });

  it("labels kinds and statuses, and titles a run by its summary unless that is its kind", () => {
    expect(runKindLabel("read_file", t)).toBe("runKind.readFile");
    expect(runKindLabel("run_command", t)).toBe("run_command");
    expect(runKindLabel(undefined, t)).toBe("runKind.unknown");
    expect(runStatusMeta("approval_required", t)).toEqual({ label: "runStatus.approvalRequired", tone: "amber" });
    expect(runStatusMeta("canceled", t)).toEqual({ label: "runStatus.canceled", tone: "slate" });
    expect(runStatusMeta("pending_approval", t)).toEqual({ label: "pending_approval", tone: "slate" });
    expect(runTitle("command", "command", t)).toBe("runKind.command");
    expect(runTitle("  ", "read_file", t)).toBe("runKind.readFile");
    expect(runTitle(" ls -l ", "command", t)).toBe("ls -l");
  });
});

describe("capability choices", async () => {
  const { normalizePacks, resolveProfile, resolveSelectedPacks, sameSet, defaultDeviceName } = await import("@/components/local-runtime/capabilities");

  it.each([
    [undefined, "student", ["learning_capture", "research_assistant"]],
    [[], "white_collar", ["office_bridge", "research_assistant"]],
    [[" learning_capture ", "bogus", "learning_capture", 7], "custom", ["learning_capture"]],
    [["bogus", ""], "unknown-profile", ["office_bridge", "research_assistant"]],
  ])("packs %j under %s", (packs, profile, expected) => {
    expect(normalizePacks(packs, profile)).toEqual(expected);
  });

  it("prefers the web service's choice, an empty pack list giving the profile's defaults", () => {
    expect(resolveProfile({ local_capability_profile: "" }, "student")).toBe("student");
    expect(resolveProfile({ local_capability_profile: "custom" }, "student")).toBe("custom");
    expect(resolveProfile(null, "")).toBe("white_collar");
    expect(resolveSelectedPacks({ local_enabled_capability_packs: [] }, ["advanced_automation"], "student")).toEqual([
      "learning_capture",
      "research_assistant",
    ]);
    expect(resolveSelectedPacks({ local_enabled_capability_packs: null }, ["advanced_automation"], "student")).toEqual(["advanced_automation"]);
    expect(sameSet(["a", "b"], ["b", "a"])).toBe(true);
    expect(sameSet(["a", "a"], ["a", "b"])).toBe(false);
    expect(defaultDeviceName("linux")).toBe("This linux Device");
    expect(defaultDeviceName(null)).toBe("This Larkspan Device");
  });
});

describe("the process session's bounds", async () => {
  const { appendPreview, resultFromProcess, tailOffset } = await import("@/components/local-runtime/useLocalProcessSession");

  it("keeps the last 120000 characters and counts exactly what it dropped", () => {
    const first = appendPreview("", 0, "a".repeat(119990));
    expect(first).toEqual({ output: "a".repeat(119990), hidden: 0 });
    const second = appendPreview(first.output, first.hidden, "b".repeat(25));
    expect(second.output.length).toBe(120000);
    expect(second.hidden).toBe(15);
    expect(second.output.endsWith("b".repeat(25))).toBe(true);
    expect(appendPreview("x", 3, "")).toEqual({ output: "x", hidden: 3 });
  });

  it.each([
    [131072 + 1000, 1000],
    [131072, 0],
    [10, 0],
  ])("a log of %i bytes is read back from offset %i", (bytes, offset) => {
    expect(tailOffset(bytes)).toBe(offset);
  });

  it("makes the result of a process that has already ended", () => {
    const result = resultFromProcess({ id: "p1", status: "failed", exit_code: 2, combined_output: "boom", combined_bytes: 4, timed_out: undefined });
    expect(result).toMatchObject({
      ok: false,
      status: "failed",
      process_id: "p1",
      exit_code: 2,
      timed_out: false,
      output_truncated: false,
      combined_output: "boom",
    });
    expect(resultFromProcess({ id: "p2", status: "completed" }).ok).toBe(true);
  });
});
