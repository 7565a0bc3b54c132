"use client";

// "/companion-bak": the earlier three-column companion workspace. It has no speech output, embeds the
// AI chat in interactive mode and links its messages to the session, shows the service's summaries and
// keeps every feed entry.
import { ChevronLeft, Loader2, Mic, MicOff } from "lucide-react";
import { useTranslations } from "next-intl";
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

export function CompanionWorkspacePage() {
  return (
    <AuthGuard>
      <QuickTimerProvider>
        <WorkspaceBody />
      </QuickTimerProvider>
    </AuthGuard>
  );
}

const ROLES = new Set(["user", "assistant"]);
const RELATIONS = new Set(["context", "summary_source"]);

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
  const t = useTranslations("Companion.page");
  const tw = useTranslations("Companion.page.workspace");
  const [taskId, setTaskId] = useState<string | null>(null);
  const onQuery = useCallback((q: QueryReader) => setTaskId(q.get("task") || null), []);
  const [query, probe] = useQuery(onQuery);
  const { attachVideo, ...c } = useCompanionSession({ variant: "workspace", taskId, ready: query !== null });
  const tools = useCompanionTools(c.captureDistraction);
  const links = linkedMessageViews(c.linkedMessages);
  const ready = c.channel === "ready";
  const status = [
    ready ? tw("connected") : tw("disconnected"),
    tw("frames", { count: c.frameCount }),
    c.sessionId ? tw("synced") : c.connecting ? tw("syncing") : tw("unsynced"),
  ].join(" \u00b7 ");

  return (
    <main data-channel={c.channel} className="min-h-dvh bg-surface px-4 py-4 text-ink sm:px-6">
      {probe}
      <div className="mx-auto flex w-full max-w-[1400px] flex-col gap-4">
        <header className="flex flex-wrap items-start justify-between gap-3">
          <div className="flex items-start gap-3">
            <Link
              href="/today"
              title={tw("back")}
              aria-label={tw("back")}
              className="mt-1 inline-flex h-9 w-9 items-center justify-center rounded-full border border-line bg-surface-strong hover:border-brand/60"
            >
              <ChevronLeft aria-hidden className="h-4 w-4" />
            </Link>
            <div>
              <span className="rounded-full bg-brand/15 px-2.5 py-0.5 text-xs font-medium text-brand-deep">{tw("badge")}</span>
              <h1 className="mt-1 text-xl font-semibold">{tw("title")}</h1>
              <p className="mt-0.5 text-sm text-muted">{tw("description")}</p>
            </div>
          </div>
          <button
            type="button"
            onClick={() => void c.end()}
            disabled={c.ending}
            className="inline-flex items-center gap-2 rounded-full bg-brand px-4 py-2 text-sm font-medium text-on-brand hover:bg-brand-strong disabled:opacity-60"
          >
            {c.ending ? <Loader2 aria-hidden className="h-4 w-4 animate-spin" /> : null}
            {c.ending ? t("ending") : t("end")}
          </button>
        </header>

        <div className="flex flex-wrap items-center gap-2">
          <ModeSwitch mode={c.mode} onChange={c.switchMode} />
          <CompanionControl
            onClick={() => void c.toggleMicrophone()}
            disabled={c.micBusy}
            active={c.recording}
            label={c.recording ? t("listeningOff") : t("micOn")}
          >
            {c.recording ? <MicOff aria-hidden className="h-4 w-4" /> : <Mic aria-hidden className="h-4 w-4" />}
            {c.recording ? <VoiceIndicator active={false} /> : null}
          </CompanionControl>
          <CameraControl on={c.cameraOn} starting={c.cameraStarting} onToggle={() => void c.toggleCamera()} />
          {tools.controls}
        </div>
        <StatusBanner banner={c.syncError ? { tone: "error", text: c.syncError } : null} />

        <div className="grid gap-4 lg:grid-cols-[minmax(0,1fr)_minmax(0,1.4fr)] xl:grid-cols-[minmax(0,1fr)_minmax(0,1.4fr)_minmax(0,0.9fr)]">
          <Card title={tw("aiView")}>
            <div className="mb-2 flex items-center gap-2 text-xs text-muted">
              <span
                aria-hidden
                title={c.syncError ? tw("syncError", { error: c.syncError }) : ready ? tw("streamOk") : tw("streamDown")}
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
              {tw("feedTitle")}
              <span className="text-xs tabular-nums text-muted">{c.feed.length}</span>
            </h3>
            <div className="max-h-[50dvh] overflow-y-auto pr-1">
              <FeedList entries={c.feed} empty={t("feedEmpty")} />
            </div>
          </Card>

          <div className="flex min-w-0 flex-col gap-4">
            <Card title={tw("sorting")}>
              {c.runningSummary ? (
                <p className="whitespace-pre-line text-sm" data-testid="running-summary">
                  {c.runningSummary}
                </p>
              ) : (
                <p className="flex items-center gap-2 text-sm text-muted" data-testid="running-summary-pending">
                  {/* Spins only while something can bring the summary: the service hears the user. */}
                  {c.recording && c.channel === "ready" ? <Loader2 aria-hidden className="h-4 w-4 animate-spin" /> : null}
                  {tw("listening")}
                </p>
              )}
              {c.distractions.length ? (
                <div className="mt-3">
                  <h3 className="mb-1 text-xs font-semibold text-muted">{tw("distractions")}</h3>
                  <ul className="list-inside list-disc text-sm">
                    {c.distractions.slice(0, 3).map((d, i) => (
                      <li key={i}>{d}</li>
                    ))}
                  </ul>
                  {c.distractions.length > 3 ? <p className="mt-1 text-xs text-muted">{tw("moreDistractions", { count: c.distractions.length - 3 })}</p> : null}
                </div>
              ) : null}
            </Card>
            {c.finalSummary ? (
              <Card title={tw("finalSummary")}>
                <p className="whitespace-pre-line text-sm" data-testid="final-summary">
                  {c.finalSummary}
                </p>
              </Card>
            ) : null}
            {c.mode === "interactive" ? (
              <Card title={tw("interaction")} className="min-h-[420px]">
                <div className="flex min-h-[380px] flex-1 flex-col">
                  <QuickChatPanel onAIResponse={(content, _context, meta) => c.onChatReply(content, meta)} />
                </div>
              </Card>
            ) : (
              <Card title={tw("quietTitle")}>
                <p className="text-sm text-muted">{tw("quietNote")}</p>
              </Card>
            )}
          </div>

          <div className="hidden min-w-0 flex-col gap-4 xl:flex">
            <Card title={tw("keyMoments")} count={c.records.length}>
              <RecordList records={c.records} empty={t("recordsEmpty")} />
            </Card>
            <Card title={tw("trace")} count={links.length}>
              {c.linksLoading ? (
                <p className="text-sm text-muted">{tw("loading")}</p>
              ) : links.length === 0 ? (
                <p className="text-sm text-muted">{tw("traceEmpty")}</p>
              ) : (
                <ul className="flex flex-col gap-2" data-testid="linked-messages">
                  {links.map((m) => (
                    <li key={m.id} className="rounded-2xl border border-line bg-surface px-3 py-2">
                      <div className="flex items-center gap-2 text-xs">
                        <span className="font-semibold">{ROLES.has(m.role) ? tw(`roles.${m.role as "user" | "assistant"}`) : tw("roles.unknown")}</span>
                        <span className="text-muted">
                          {RELATIONS.has(m.relationType) ? tw(`relations.${m.relationType as "context" | "summary_source"}`) : tw("relations.other")}
                        </span>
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
