"use client";

// Pieces both companion pages share: the mode switch, the status banner, control buttons, the feed and
// the key-moment list, and the camera's preview.
import { Camera, CameraOff, Loader2 } from "lucide-react";
import { useLocale } from "next-intl";
import type { ReactNode } from "react";
import { cn } from "@/components/ui/cn";
import { useRadioGroup } from "@/components/ui/radio-group";
import { type CompanionMode, type CompanionRecord, type FeedEntry, RECORD_LABELS } from "@/lib/companion/records";
import { MODE_LABEL, PAGE_TEXTS } from "@/lib/companion/texts";
import type { PressProps } from "@/lib/requests/press";

const clock = new Intl.DateTimeFormat("zh-CN", { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false });
export const timeText = (ms: number) => clock.format(new Date(ms));

const MODES = ["interactive", "record_only"] as const;

export function ModeSwitch({ mode, onChange }: { mode: CompanionMode; onChange: (mode: CompanionMode) => void }) {
  const { group, item } = useRadioGroup({ options: MODES, value: mode, onChoose: onChange });
  return (
    <div {...group} aria-label={PAGE_TEXTS.modeSwitch} className="inline-flex rounded-full border border-line bg-surface-strong p-1 text-sm">
      {MODES.map((value) => (
        <button
          key={value}
          {...item(value)}
          className={cn("rounded-full px-4 py-1.5", mode === value ? "bg-brand text-on-brand shadow-sm" : "text-muted hover:text-ink")}
        >
          {MODE_LABEL[value]}
        </button>
      ))}
    </div>
  );
}

export type Banner = { tone: "error" | "info" | "notice"; text: string } | null;

export function StatusBanner({ banner }: { banner: Banner }) {
  if (!banner) return null;
  return (
    <p
      role={banner.tone === "error" ? "alert" : "status"}
      data-testid="companion-status"
      className={cn(
        "rounded-2xl border px-4 py-2 text-sm",
        banner.tone === "error" && "border-danger/40 bg-danger/10 text-danger",
        banner.tone === "info" && "border-line bg-surface-strong text-muted",
        banner.tone === "notice" && "border-brand/40 bg-brand/10 text-brand-deep",
      )}
    >
      {banner.text}
    </p>
  );
}

// A control that starts a write spreads its press (usePress) instead of `onClick`.
export function CompanionControl({
  label,
  active = false,
  disabled = false,
  children,
  ...press
}: {
  label: string;
  active?: boolean;
  disabled?: boolean;
  children: ReactNode;
} & (PressProps | { onClick: () => void })) {
  return (
    <button
      type="button"
      {...press}
      disabled={disabled}
      aria-pressed={active}
      className={cn(
        "relative inline-flex items-center gap-2 rounded-full border px-3.5 py-2 text-sm font-medium transition-colors disabled:opacity-60",
        active ? "border-brand bg-brand/15 text-brand-deep" : "border-line bg-surface-strong text-ink hover:border-brand/60",
      )}
    >
      {children}
      <span>{label}</span>
    </button>
  );
}

// The camera switch; it waits, disabled, while the camera is being started.
export function CameraControl({ on, starting, onToggle }: { on: boolean; starting: boolean; onToggle: () => void }) {
  return (
    <CompanionControl onClick={onToggle} disabled={starting} active={on} label={on ? PAGE_TEXTS.cameraOff : PAGE_TEXTS.cameraOn}>
      {starting ? (
        <Loader2 aria-hidden className="h-4 w-4 animate-spin" />
      ) : on ? (
        <CameraOff aria-hidden className="h-4 w-4" />
      ) : (
        <Camera aria-hidden className="h-4 w-4" />
      )}
    </CompanionControl>
  );
}

// The camera's preview, or in its place why it shows nothing: the camera is off, and when the last
// start failed, why (in the interface's language, which need not be the page's).
export function CameraView({
  attachVideo,
  on,
  failure,
  className,
  children,
}: {
  attachVideo: (video: HTMLVideoElement | null) => void;
  on: boolean;
  failure: string | null;
  className?: string;
  children?: ReactNode;
}) {
  const locale = useLocale();
  return (
    <div className={cn("relative aspect-video w-full overflow-hidden bg-black/80", className)}>
      <video
        ref={attachVideo}
        autoPlay
        muted
        playsInline
        data-testid="companion-preview"
        className={cn("h-full w-full -scale-x-100 object-cover", on ? "block" : "hidden")}
      />
      {!on ? (
        <div className="absolute inset-0 flex flex-col items-center justify-center gap-2 px-6 text-center text-sm text-white/70">
          <span>{PAGE_TEXTS.cameraIdle}</span>
          {failure ? (
            <p role="alert" lang={locale} data-testid="camera-failure" className="max-w-sm font-medium text-white">
              {failure}
            </p>
          ) : null}
        </div>
      ) : null}
      {children}
    </div>
  );
}

export function FeedList({ entries, empty, stripHistory = false }: { entries: FeedEntry[]; empty: string; stripHistory?: boolean }) {
  if (entries.length === 0) return <p className="py-8 text-center text-sm text-muted">{empty}</p>;
  return (
    <ol className="flex flex-col gap-2" data-testid="companion-feed">
      {entries.map((entry) => {
        const highlighted = entry.kind === "assistant" || entry.kind === "summary";
        return (
          <li
            key={entry.id}
            data-kind={entry.kind}
            className={cn("rounded-2xl border px-3 py-2", highlighted ? "border-brand/40 bg-brand/10" : "border-line bg-surface")}
          >
            <div className="flex items-baseline justify-between gap-2">
              <span className="text-sm font-semibold">{stripHistory ? entry.title.replaceAll("历史", "") : entry.title}</span>
              <time className="shrink-0 text-xs tabular-nums text-muted">{timeText(entry.createdAt)}</time>
            </div>
            <p className="mt-1 whitespace-pre-line break-words text-sm text-ink/85">{entry.content}</p>
          </li>
        );
      })}
    </ol>
  );
}

export function RecordList({ records, empty }: { records: CompanionRecord[]; empty: string }) {
  if (records.length === 0) return <p className="py-8 text-center text-sm text-muted">{empty}</p>;
  return (
    <ol className="flex flex-col gap-2" data-testid="companion-records">
      {records.map((record) => (
        <li key={record.id} className="rounded-2xl border border-line bg-surface px-3 py-2">
          <div className="flex items-center justify-between gap-2">
            <span className="rounded-full bg-brand/15 px-2 py-0.5 text-xs font-medium text-brand-deep">{RECORD_LABELS[record.recordType]}</span>
            <time className="text-xs tabular-nums text-muted">{timeText(record.createdAt)}</time>
          </div>
          <p className="mt-1 text-sm font-semibold">{record.title}</p>
          <p className="mt-0.5 whitespace-pre-line break-words text-sm text-ink/85">{record.content}</p>
        </li>
      ))}
    </ol>
  );
}
