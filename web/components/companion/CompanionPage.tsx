"use client";

// "/companion": keeps the user company while they work, through the camera, the microphone and, in
// interactive mode, spoken replies. Its texts are fixed Chinese texts (lib/companion/texts.ts), but for
// a camera or microphone that is missing or refused, which reads in the interface language.
import { Loader2, LogOut, Mic, MicOff, Volume2, VolumeX } from "lucide-react";
import { useCallback, useState } from "react";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { type QueryReader, useQuery } from "@/components/auth/QueryProbe";
import { CameraControl, CameraView, CompanionControl, FeedList, ModeSwitch, RecordList, StatusBanner } from "@/components/companion/parts";
import { useCompanionTools } from "@/components/companion/tools";
import { useCompanionSession } from "@/components/companion/useCompanionSession";
import { QuickTimerProvider } from "@/components/quick-timer";
import { cn } from "@/components/ui/cn";
import { useTabList } from "@/components/ui/tab-list";
import { VoiceIndicator } from "@/components/voice/VoiceIndicator";
import { PAGE_TEXTS, SESSION_TEXTS } from "@/lib/companion/texts";
import { usePress } from "@/lib/requests/press";

const TABS = ["feed", "records"] as const;
type Tab = (typeof TABS)[number];

export function CompanionPage() {
  return (
    <AuthGuard>
      <QuickTimerProvider>
        <CompanionBody />
      </QuickTimerProvider>
    </AuthGuard>
  );
}

function CompanionBody() {
  const [taskId, setTaskId] = useState<string | null>(null);
  const onQuery = useCallback((q: QueryReader) => setTaskId(q.get("task") || null), []);
  const [query, probe] = useQuery(onQuery);
  const { attachVideo, ...c } = useCompanionSession({ variant: "companion", taskId, ready: query !== null });
  // The microphone's press: its start and stop each tell the session once.
  const mic = usePress(async () => {
    await c.toggleMicrophone();
  });
  const [tab, setTab] = useState<Tab>("feed");
  const tabs = useTabList({ tabs: TABS, value: tab, onSelect: setTab });
  const tools = useCompanionTools(c.captureDistraction);

  const banner = c.syncError
    ? { tone: "error" as const, text: c.syncError }
    : c.connecting
      ? { tone: "info" as const, text: PAGE_TEXTS.connecting }
      : c.channel === "connecting"
        ? { tone: "info" as const, text: PAGE_TEXTS.channelConnecting }
        : c.channel === "error"
          ? { tone: "error" as const, text: PAGE_TEXTS.channelFailed }
          : c.notice
            ? { tone: "notice" as const, text: c.notice }
            : null;

  const feed =
    c.draft && c.draft.content
      ? [{ id: "draft", kind: "assistant" as const, title: SESSION_TEXTS.reply, content: c.draft.content, createdAt: c.draft.createdAt }, ...c.feed]
      : c.feed;
  const starting = c.micBusy && !c.recording;

  return (
    <main lang="zh-CN" data-channel={c.channel} className="min-h-dvh bg-surface px-4 py-4 text-ink sm:px-8 sm:py-6">
      {probe}
      <div className="mx-auto flex w-full max-w-5xl flex-col gap-4">
        <header className="flex flex-wrap items-center justify-between gap-3">
          <button
            type="button"
            onClick={() => void c.end()}
            disabled={c.ending}
            className="inline-flex items-center gap-2 rounded-full border border-line bg-surface-strong px-4 py-2 text-sm font-medium hover:border-brand/60 disabled:opacity-60"
          >
            {c.ending ? <Loader2 aria-hidden className="h-4 w-4 animate-spin" /> : <LogOut aria-hidden className="h-4 w-4" />}
            {PAGE_TEXTS.end}
          </button>
          <ModeSwitch mode={c.mode} onChange={c.switchMode} />
        </header>
        <StatusBanner banner={banner} />

        <div className="grid gap-4 lg:grid-cols-[minmax(0,3fr)_minmax(0,2fr)]">
          <section className="flex flex-col gap-3">
            <CameraView attachVideo={attachVideo} on={c.cameraOn} failure={c.cameraFailure} className="rounded-3xl border border-line">
              {c.waiting ? (
                <div role="status" className="absolute inset-x-3 top-3 rounded-2xl bg-black/60 px-4 py-2 text-center text-sm text-white">
                  {c.waiting}
                </div>
              ) : null}
            </CameraView>
            <div className="flex flex-wrap justify-center gap-2">
              <CompanionControl {...mic.press()} active={c.recording} label={c.recording ? PAGE_TEXTS.micOff : PAGE_TEXTS.micOn}>
                {starting ? (
                  <Loader2 aria-hidden className="h-4 w-4 animate-spin" />
                ) : c.recording ? (
                  <MicOff aria-hidden className="h-4 w-4" />
                ) : (
                  <Mic aria-hidden className="h-4 w-4" />
                )}
                {c.recording ? <VoiceIndicator active={false} /> : null}
              </CompanionControl>
              <CameraControl on={c.cameraOn} starting={c.cameraStarting} onToggle={() => void c.toggleCamera()} />
              <CompanionControl
                onClick={() => c.tts.setMuted(!c.tts.muted)}
                active={!c.tts.muted}
                label={c.tts.muted ? PAGE_TEXTS.speechOn : PAGE_TEXTS.speechOff}
              >
                {c.tts.muted ? <VolumeX aria-hidden className="h-4 w-4" /> : <Volume2 aria-hidden className="h-4 w-4" />}
              </CompanionControl>
              {tools.controls}
            </div>
          </section>

          <section className="flex min-h-[320px] flex-col rounded-3xl border border-line bg-surface-strong p-4">
            <div {...tabs.list} className="mb-3 flex gap-2">
              {(
                [
                  ["feed", PAGE_TEXTS.feedTab, c.feed.length],
                  ["records", PAGE_TEXTS.recordsTab, c.records.length],
                ] as const
              ).map(([key, label, count]) => (
                <button
                  key={key}
                  {...tabs.tab(key)}
                  className={cn("rounded-full px-3 py-1.5 text-sm", tab === key ? "bg-brand/15 font-semibold text-brand-deep" : "text-muted hover:bg-line/40")}
                >
                  {label}
                  {tab === key ? <span className="ml-1.5 text-xs tabular-nums">{count}</span> : null}
                </button>
              ))}
            </div>
            <div {...tabs.panel("feed")} className="max-h-[60dvh] overflow-y-auto pr-1">
              {tab === "feed" ? <FeedList entries={feed} stripHistory empty={PAGE_TEXTS.feedEmpty} /> : null}
            </div>
            <div {...tabs.panel("records")} className="max-h-[60dvh] overflow-y-auto pr-1">
              {tab === "records" ? <RecordList records={c.records} empty={PAGE_TEXTS.recordsEmpty} /> : null}
            </div>
          </section>
        </div>
      </div>
      {tools.overlays}
    </main>
  );
}
