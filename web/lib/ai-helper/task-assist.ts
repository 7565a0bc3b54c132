// Turns a request for AI help on a task or step into one of three outcomes: open the AI helper on a tab,
// open the task's page for a breakdown, or open the chat with a prepared request. The prompts are fixed
// Chinese sentences, the same in every interface locale.
import type { AiHelperTab, PendingAction, TaskAiContext } from "@/lib/ai-helper/types";
import type { Task, TaskQuickAction, TimelineTask } from "@/lib/tasks/records";

type StepRef = { id?: string | null; title?: string | null; description?: string | null };

const present = (...values: Array<string | null | undefined>): string | undefined => values.find((v): v is string => typeof v === "string" && v !== "");

// Absent values are left out of the context, never written as null.
function compactContext(context: Record<string, string | undefined>): TaskAiContext {
  return Object.fromEntries(Object.entries(context).filter(([, v]) => v !== undefined)) as TaskAiContext;
}

export function createContextFromTask(task: TimelineTask, source: string, quickAction?: TaskQuickAction | null): TaskAiContext {
  return compactContext({
    source,
    task_id: task.id,
    task_title: task.title,
    step_id: present(task.next_step?.id, task.focus_step_id, task.mva_step_id),
    step_title: present(task.next_step?.title, task.focus_step_title, task.mva_title),
    action: quickAction ? quickAction.action : undefined,
    action_label: quickAction ? quickAction.label : undefined,
    task_description: present(task.focus_step_description, task.mva_description),
  });
}

const PROMPTS: Record<string, [string, string]> = {
  draft: ["请帮我快速起草", "的内容。给我一个可以直接使用或稍作修改的草稿。"],
  plan: ["请帮我规划", "的执行方案。列出具体的步骤和时间安排，让我能立即开始行动。"],
  research: ["请帮我研究", "相关的背景信息。给我一些关键知识点和参考资料。"],
  reply: ["请帮我起草", "的回复内容。给我一个专业、得体的回复模板。"],
  review: ["请帮我检查", "的内容。指出可能的问题和改进建议。"],
  breakdown: ["请帮我把", "拆分成更小的可执行步骤。每个步骤应该在 15 分钟内完成。"],
  motivate: ["我正在准备开始", "，但有点难以启动。请给我一些鼓励和具体的第一步建议。"],
};

// Each kind also answers under its "ai_" name.
const KIND_PROMPTS = new Map<string, [string, string]>(
  Object.entries(PROMPTS).flatMap(([kind, parts]) => [
    [kind, parts],
    [`ai_${kind}`, parts],
  ]),
);

function promptParts(context: TaskAiContext): [string, string] {
  const kind = context.action ?? "";
  const known = KIND_PROMPTS.get(kind);
  if (known) return known;
  if (kind === "reschedule") return ["我需要重新安排", "的时间。请根据我的情况给出建议。"];
  if (context.action_label) return ["我正在做", `，请帮我「${context.action_label}」。`];
  if (context.source === "hero_quick_start") return ["我准备开始", "。请帮我快速进入状态，告诉我具体应该怎么开始第一步。"];
  return ["请帮我处理", "。"];
}

export function buildTaskPrompt(context: TaskAiContext): string {
  const title = context.task_title ?? "";
  const subject = context.step_title ? `任务「${title}」的步骤「${context.step_title}」` : `任务「${title}」`;
  const guide = context.task_description ? `\n任务指南：${context.task_description}` : "";
  const [before, after] = promptParts(context);
  return before + subject + after + guide;
}

export function createPendingAction(context: TaskAiContext, autoSubmit = false): PendingAction {
  return { context, prompt: buildTaskPrompt(context), autoSubmit };
}

export function createPromptOnlyPendingAction(prompt: string, autoSubmit = false, context: TaskAiContext | null = null): PendingAction {
  return { context, prompt, autoSubmit };
}

export type TaskAiAssistRequest = {
  task: Task | TimelineTask;
  quickAction?: TaskQuickAction | null;
  step?: StepRef | null;
  openAiHelper: (tab: AiHelperTab) => void;
  openAiHelperWithAction: (action: PendingAction) => void;
  openDecomposeTask?: (task: Task | TimelineTask) => void;
  treatDraftAsDecompose?: boolean;
  source?: string;
};

const isFullTask = (task: Task | TimelineTask): task is Task => Array.isArray((task as Task).steps);

export function handleTaskAiAssist(request: TaskAiAssistRequest): void {
  const { task, quickAction, openDecomposeTask } = request;
  const kind = quickAction?.action;
  if (kind === "timer" || kind === "capture") {
    request.openAiHelper(kind);
    return;
  }
  const isDraft = !isFullTask(task) && task.is_draft === true;
  if (openDecomposeTask && (kind === "decompose" || (!quickAction && request.treatDraftAsDecompose && isDraft))) {
    openDecomposeTask(task);
    return;
  }

  let step: StepRef | null = request.step ?? null;
  if (!step && isFullTask(task) && task.mva_step_id) {
    const mva = task.steps.find((s) => s.id === task.mva_step_id);
    if (mva) step = { id: mva.id, title: mva.title, description: mva.description };
  }

  let fallback: { step_id?: string; step_title?: string; task_description?: string };
  if (isFullTask(task)) {
    fallback = { task_description: present(task.description) };
  } else {
    const derived = createContextFromTask(task, "");
    fallback = { step_id: derived.step_id, step_title: derived.step_title, task_description: derived.task_description };
  }

  const context = compactContext({
    source: request.source ?? (quickAction ? "timeline_quick_action" : "timeline_ai_assist"),
    task_id: task.id,
    task_title: task.title,
    step_id: present(step?.id) ?? fallback.step_id,
    step_title: present(step?.title) ?? fallback.step_title,
    action: quickAction ? quickAction.action : undefined,
    action_label: quickAction ? quickAction.label : undefined,
    task_description: present(step?.description) ?? fallback.task_description,
  });
  request.openAiHelperWithAction(createPendingAction(context, false));
}

export const handleTimelineTaskAiAssist = handleTaskAiAssist;
