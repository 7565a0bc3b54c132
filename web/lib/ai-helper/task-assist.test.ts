import { describe, expect, it, vi } from "vitest";
import { buildTaskPrompt, createContextFromTask, createPromptOnlyPendingAction, handleTaskAiAssist } from "@/lib/ai-helper/task-assist";
import type { Task, TimelineTask } from "@/lib/tasks/records";

const task = (over: Partial<Task> = {}): Task =>
  ({
    id: "t1",
    title: "Write report",
    description: null,
    status: "active",
    scheduled_at: null,
    estimated_minutes: null,
    density: 1,
    steps: [],
    mva_step_id: null,
    is_recurring: false,
    recurrence_cron: null,
    next_run_at: null,
    task_type: "action",
    journey_id: null,
    journey_title: null,
    stage_id: null,
    stage_title: null,
    latest_record_summary: null,
    latest_recorded_at: null,
    inbox_item_id: null,
    updated_at: "2024-01-01T00:00:00Z",
    ...over,
  }) as Task;

const entry = (over: Partial<TimelineTask> = {}): TimelineTask =>
  ({
    id: "t2",
    title: "Plan trip",
    is_draft: false,
    next_step: null,
    focus_step_id: null,
    focus_step_title: null,
    focus_step_description: null,
    mva_step_id: null,
    mva_title: null,
    mva_description: null,
    ...over,
  }) as TimelineTask;

function route(args: Partial<Parameters<typeof handleTaskAiAssist>[0]>) {
  const openAiHelper = vi.fn();
  const openAiHelperWithAction = vi.fn();
  handleTaskAiAssist({ task: task(), openAiHelper, openAiHelperWithAction, ...args });
  return { openAiHelper, openAiHelperWithAction };
}

describe("prompts", () => {
  const subject = "任务「Write report」的步骤「Outline」";
  it.each([
    ["ai_draft", `请帮我快速起草${subject}的内容。给我一个可以直接使用或稍作修改的草稿。`],
    ["plan", `请帮我规划${subject}的执行方案。列出具体的步骤和时间安排，让我能立即开始行动。`],
    ["ai_plan", `请帮我规划${subject}的执行方案。列出具体的步骤和时间安排，让我能立即开始行动。`],
    ["research", `请帮我研究${subject}相关的背景信息。给我一些关键知识点和参考资料。`],
    ["ai_reply", `请帮我起草${subject}的回复内容。给我一个专业、得体的回复模板。`],
    ["review", `请帮我检查${subject}的内容。指出可能的问题和改进建议。`],
    ["ai_breakdown", `请帮我把${subject}拆分成更小的可执行步骤。每个步骤应该在 15 分钟内完成。`],
    ["motivate", `我正在准备开始${subject}，但有点难以启动。请给我一些鼓励和具体的第一步建议。`],
    ["reschedule", `我需要重新安排${subject}的时间。请根据我的情况给出建议。`],
    ["ai_reschedule", `我正在做${subject}，请帮我「Label」。`],
    ["constructor", `我正在做${subject}，请帮我「Label」。`],
  ])("kind %s", (action, prompt) => {
    expect(buildTaskPrompt({ task_title: "Write report", step_title: "Outline", action, action_label: "Label" })).toBe(prompt);
  });

  it("falls back by label, quick start and nothing, and appends the guide", () => {
    expect(buildTaskPrompt({ task_title: "Write report" })).toBe("请帮我处理任务「Write report」。");
    expect(buildTaskPrompt({ task_title: "Write report", source: "hero_quick_start" })).toBe(
      "我准备开始任务「Write report」。请帮我快速进入状态，告诉我具体应该怎么开始第一步。",
    );
    expect(buildTaskPrompt({ task_title: "Write report", task_description: "Use the template" })).toBe(
      "请帮我处理任务「Write report」。\n任务指南：Use the template",
    );
    expect(createPromptOnlyPendingAction("hi")).toEqual({ context: null, prompt: "hi", autoSubmit: false });
  });
});

describe("routing", () => {
  it("opens the timer and capture tabs directly", () => {
    for (const tab of ["timer", "capture"] as const) {
      const r = route({ quickAction: { label: "x", action: tab } });
      expect(r.openAiHelper).toHaveBeenCalledWith(tab);
      expect(r.openAiHelperWithAction).not.toHaveBeenCalled();
    }
  });

  it("sends a breakdown request to the task page only where a breakdown handler is given", () => {
    const openDecomposeTask = vi.fn();
    const draft = entry({ is_draft: true });
    route({ task: draft, openDecomposeTask, treatDraftAsDecompose: true });
    expect(openDecomposeTask).toHaveBeenCalledWith(draft);

    const planned = route({ task: draft, openDecomposeTask, treatDraftAsDecompose: true, quickAction: { label: "Plan", action: "plan" } });
    expect(planned.openAiHelperWithAction.mock.calls[0][0].prompt).toMatch(/^请帮我规划任务「Plan trip」/);

    // On the task page there is no handler: "decompose" becomes a labelled chat request about the step.
    const step = { id: "s1", title: "Book flights", description: null };
    const onPage = route({ quickAction: { label: "Break it down", action: "decompose" }, step });
    expect(onPage.openAiHelperWithAction).toHaveBeenCalledWith({
      context: {
        source: "timeline_quick_action",
        task_id: "t1",
        task_title: "Write report",
        step_id: "s1",
        step_title: "Book flights",
        action: "decompose",
        action_label: "Break it down",
      },
      prompt: "我正在做任务「Write report」的步骤「Book flights」，请帮我「Break it down」。",
      autoSubmit: false,
    });
  });

  it("takes the MVA step of a full task, else the task's description", () => {
    const withMva = task({
      mva_step_id: "m",
      steps: [{ id: "m", title: "Open doc", description: "Use last year's file", is_completed: false } as Task["steps"][number]],
    });
    const r = route({ task: withMva });
    const action = r.openAiHelperWithAction.mock.calls[0][0];
    expect(action.context).toEqual({
      source: "timeline_ai_assist",
      task_id: "t1",
      task_title: "Write report",
      step_id: "m",
      step_title: "Open doc",
      task_description: "Use last year's file",
    });
    expect(action.prompt).toBe("请帮我处理任务「Write report」的步骤「Open doc」。\n任务指南：Use last year's file");

    const plain = route({ task: task({ description: "Quarterly numbers" }), source: "hero_quick_start" });
    expect(plain.openAiHelperWithAction.mock.calls[0][0].context).toEqual({
      source: "hero_quick_start",
      task_id: "t1",
      task_title: "Write report",
      task_description: "Quarterly numbers",
    });
  });

  it("fills a timeline entry's step from its next, focus or MVA step", () => {
    const e = entry({ focus_step_id: "f", focus_step_title: "Focus", mva_step_id: "m", mva_title: "MVA", mva_description: "Guide" });
    expect(createContextFromTask(e, "timeline_ai_assist")).toEqual({
      source: "timeline_ai_assist",
      task_id: "t2",
      task_title: "Plan trip",
      step_id: "f",
      step_title: "Focus",
      task_description: "Guide",
    });
    const r = route({ task: entry({ next_step: { id: "n", title: "Next", ai_running: false, ai_quick_actions: null } }) });
    expect(r.openAiHelperWithAction.mock.calls[0][0].context).toMatchObject({ step_id: "n", step_title: "Next" });
  });
});
