"use client";

// "/companion-bak": the earlier three-column companion workspace. It has no speech output, embeds the
// AI chat in interactive mode and links its messages to the session, shows the service's summaries and
// keeps every feed entry. Its texts are fixed Chinese texts.
import { ChevronLeft, Loader2, Mic, MicOff } from "lucide-react";
import Link from "next/link";
import { useCallback, useState } from "react";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { type QueryReader, useQuery } from "@/components/auth/QueryProbe";
import { QuickChatPanel } from "@/components/chat/QuickChatPanel";
import { CameraControl, CameraView, CompanionControl, FeedList, ModeSwitch, RecordList, StatusBanner, timeText } from "@/components/companion/parts";
import { useCompanionTools } from "@/components/companion/tools";
import { useCompanionSession } from "@/components/companion/useCompanionSession";
import { QuickTimerProvider } from "@/components/quick-timer";
import { cn } from "@/components/ui/cn";
import { VoiceIndicator } from "@/components/voice/VoiceIndicator";
import { linkedMessageViews } from "@/lib/companion/links";
import { usePress } from "@/lib/requests/press";

export function CompanionWorkspacePage() {
  return (
    <AuthGuard>
      <QuickTimerProvider>
        <WorkspaceBody />
      </QuickTimerProvider>
    </AuthGuard>
  );
}

const ROLE: Record<string, string> = { user: "用户", assistant: "AI" };
const RELATION: Record<string, string> = { context: "上下文消息", summary_source: "摘要来源" };

function Card({ title, count, children, className }: { title: string; count?: number; children: React.ReactNode; className?: string }) {
  return (
    <section className={cn("flex min-w-0 flex-col rounded-3xl border border-line bg-surface-strong p-4", className)}>
      <h2 className="mb-3 flex items-center justify-between text-sm font-semibold">
        {title}
        {count !== undefined ? <span className="text-xs tabular-nums text-muted">{count}</span> : null}
      </h2>
      {children}
    </section>
  );
}

function WorkspaceBody() {
  const [taskId, setTaskId] = useState<string | null>(null);
  const onQuery = useCallback((q: QueryReader) => setTaskId(q.get("task") || null), []);
  const [query, probe] = useQuery(onQuery);
  const { attachVideo, ...c } = useCompanionSession({ variant: "workspace", taskId, ready: query !== null });
  // The microphone's press: its start and stop each tell the session once.
  const mic = usePress(async () => {
    await c.toggleMicrophone();
  });
  const tools = useCompanionTools(c.captureDistraction);
  const links = linkedMessageViews(c.linkedMessages);
  const ready = c.channel === "ready";
  const status = [ready ? "连接正常" : "流式断开", `采集 ${c.frameCount} 帧`, c.sessionId ? "已同步" : c.connecting ? "连接中" : "未同步"].join(" \u00b7 ");

  return (
    <main lang="zh-CN" data-channel={c.channel} className="min-h-dvh bg-surface px-4 py-4 text-ink sm:px-6">
      {probe}
      <div className="mx-auto flex w-full max-w-[1400px] flex-col gap-4">
        <header className="flex flex-wrap items-start justify-between gap-3">
          <div className="flex items-start gap-3">
            <Link
              href="/today"
              title="返回 Today"
              aria-label="返回 Today"
              className="mt-1 inline-flex h-9 w-9 items-center justify-center rounded-full border border-line bg-surface-strong hover:border-brand/60"
            >
              <ChevronLeft aria-hidden className="h-4 w-4" />
            </Link>
            <div>
              <span className="rounded-full bg-brand/15 px-2.5 py-0.5 text-xs font-medium text-brand-deep">陪伴模式</span>
              <h1 className="mt-1 text-xl font-semibold">一起在场，一起推进</h1>
              <p className="mt-0.5 text-sm text-muted">随时随地交流，或让 AI 安静陪伴并整理思绪，支持你完成最重要的任务。</p>
            </div>
          </div>
          <button
            type="button"
            onClick={() => void c.end()}
            disabled={c.ending}
            className="inline-flex items-center gap-2 rounded-full bg-brand px-4 py-2 text-sm font-medium text-on-brand hover:bg-brand-strong disabled:opacity-60"
          >
            {c.ending ? <Loader2 aria-hidden className="h-4 w-4 animate-spin" /> : null}
            {c.ending ? "正在结束..." : "结束陪伴"}
          </button>
        </header>

        <div className="flex flex-wrap items-center gap-2">
          <ModeSwitch mode={c.mode} onChange={c.switchMode} />
          <CompanionControl {...mic.press()} active={c.recording} label={c.recording ? "停止聆听" : "开启麦克风"}>
            {c.recording ? <MicOff aria-hidden className="h-4 w-4" /> : <Mic aria-hidden className="h-4 w-4" />}
            {c.recording ? <VoiceIndicator active={false} /> : null}
          </CompanionControl>
          <CameraControl on={c.cameraOn} starting={c.cameraStarting} onToggle={() => void c.toggleCamera()} />
          {tools.controls}
        </div>
        <StatusBanner banner={c.syncError ? { tone: "error", text: c.syncError } : null} />

        <div className="grid gap-4 lg:grid-cols-[minmax(0,1fr)_minmax(0,1.4fr)] xl:grid-cols-[minmax(0,1fr)_minmax(0,1.4fr)_minmax(0,0.9fr)]">
          <Card title="AI 视角">
            <div className="mb-2 flex items-center gap-2 text-xs text-muted">
              <span
                aria-hidden
                title={c.syncError ? `同步异常：${c.syncError}` : ready ? "流式正常" : "流式未连接"}
                className={cn("h-2.5 w-2.5 rounded-full", c.syncError ? "bg-danger" : ready ? "bg-emerald-500" : "bg-muted")}
              />
              <span data-testid="workspace-status">{status}</span>
            </div>
            {c.waiting ? (
              <p role="status" className="mb-2 rounded-2xl bg-brand/10 px-3 py-2 text-sm text-brand-deep">
                {c.waiting}
              </p>
            ) : null}
            <CameraView attachVideo={attachVideo} on={c.cameraOn} failure={c.cameraFailure} className="mb-3 rounded-2xl" />
            <h3 className="mb-2 flex items-center justify-between text-sm font-semibold">
              感知流记录<span className="text-xs tabular-nums text-muted">{c.feed.length}</span>
            </h3>
            <div className="max-h-[50dvh] overflow-y-auto pr-1">
              <FeedList entries={c.feed} empty="暂无活动记录" />
            </div>
          </Card>

          <div className="flex min-w-0 flex-col gap-4">
            <Card title="进行中的梳理">
              {c.runningSummary ? (
                <p className="whitespace-pre-line text-sm" data-testid="running-summary">
                  {c.runningSummary}
                </p>
              ) : (
                <p className="flex items-center gap-2 text-sm text-muted" data-testid="running-summary-pending">
                  {/* Spins only while something can bring the summary: the service hears the user. */}
                  {c.recording && c.channel === "ready" ? <Loader2 aria-hidden className="h-4 w-4 animate-spin" /> : null}
                  正在聆听并整理你的思绪...
                </p>
              )}
              {c.distractions.length ? (
                <div className="mt-3">
                  <h3 className="mb-1 text-xs font-semibold text-muted">捕捉到的分心点</h3>
                  <ul className="list-inside list-disc text-sm">
                    {c.distractions.slice(0, 3).map((d, i) => (
                      <li key={i}>{d}</li>
                    ))}
                  </ul>
                  {c.distractions.length > 3 ? <p className="mt-1 text-xs text-muted">{`以及其他 ${c.distractions.length - 3} 条记录`}</p> : null}
                </div>
              ) : null}
            </Card>
            {c.finalSummary ? (
              <Card title="最终总结">
                <p className="whitespace-pre-line text-sm" data-testid="final-summary">
                  {c.finalSummary}
                </p>
              </Card>
            ) : null}
            {c.mode === "interactive" ? (
              <Card title="交流互动" className="min-h-[420px]">
                <div className="flex min-h-[380px] flex-1 flex-col">
                  <QuickChatPanel onAIResponse={(content, _context, meta) => c.onChatReply(content, meta)} />
                </div>
              </Card>
            ) : (
              <Card title="安静记录中">
                <p className="text-sm text-muted">正在默默关注你的状态。专注做你的事情，随时可以切回互动模式。</p>
              </Card>
            )}
          </div>

          <div className="hidden min-w-0 flex-col gap-4 xl:flex">
            <Card title="关键节点记录" count={c.records.length}>
              <RecordList records={c.records} empty="暂无提取的关键点" />
            </Card>
            <Card title="对话追溯" count={links.length}>
              {c.linksLoading ? (
                <p className="text-sm text-muted">加载中...</p>
              ) : links.length === 0 ? (
                <p className="text-sm text-muted">暂无关联的上下文对话</p>
              ) : (
                <ul className="flex flex-col gap-2" data-testid="linked-messages">
                  {links.map((m) => (
                    <li key={m.id} className="rounded-2xl border border-line bg-surface px-3 py-2">
                      <div className="flex items-center gap-2 text-xs">
                        <span className="font-semibold">{ROLE[m.role] ?? "待解析"}</span>
                        <span className="text-muted">{RELATION[m.relationType] ?? "后续回复"}</span>
                        <time className="ml-auto tabular-nums text-muted">{timeText(m.createdAt)}</time>
                      </div>
                      <p className="mt-1 line-clamp-2 text-sm">{m.content}</p>
                    </li>
                  ))}
                </ul>
              )}
            </Card>
          </div>
        </div>
      </div>
      {tools.overlays}
    </main>
  );
}
