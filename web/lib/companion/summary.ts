// The summary text a companion session is ended with.
import type { CompanionMode, FeedEntry } from "@/lib/companion/records";

export type SummaryInput = { taskId: string | null; mode: CompanionMode; feed: FeedEntry[]; distractions: string[]; frameCount: number };

// The companion page's summary: the feed and distractions are newest first.
export function companionSummary({ taskId, mode, feed, distractions, frameCount }: SummaryInput): string {
  const lines = [taskId ? "这次陪伴围绕当前任务进行。" : mode === "interactive" ? "这次陪伴进行了一段简短互动。" : "这次陪伴记录了一段专注过程。"];
  const noticed = feed.find((e) => (e.kind === "observation" || e.kind === "structured_note") && e.content.trim());
  if (noticed) lines.push(`过程里注意到：${noticed.content}`);
  const said = feed.find((e) => e.kind === "transcript");
  if (said) lines.push(`你刚才说：${said.content}`);
  if (distractions.length === 1) lines.push(`还记录了一个分心念头：${distractions[0]}`);
  else if (distractions.length > 1) lines.push(`还记录了 ${distractions.length} 个分心念头，最近一个是：${distractions[0]}`);
  if (lines.length === 1 && frameCount > 0) lines.push("过程中有持续的状态观察，但没有明显的额外变化。");
  return lines.join("\n");
}

// The older workspace's summary.
export function workspaceSummary({ taskId, mode, feed, distractions, frameCount }: SummaryInput): string {
  const lines = [
    `模式：${mode === "interactive" ? "互动模式" : "记录模式"}`,
    `关联任务：${taskId ?? "无"}`,
    `记录条目：${feed.length}`,
    `采样画面帧数：${frameCount}`,
    `分心捕捉条数：${distractions.length}`,
  ];
  const transcripts = feed
    .filter((e) => e.kind === "transcript")
    .slice(0, 5)
    .reverse();
  if (transcripts.length) lines.push("最近语音片段：", ...transcripts.map((e) => `- ${e.content}`));
  if (distractions.length) lines.push("分心捕捉：", ...distractions.slice(0, 3).map((d) => `- ${d}`));
  return lines.join("\n");
}
