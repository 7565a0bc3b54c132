"use client";

import { useTranslations } from "next-intl";
import { usePathname } from "next/navigation";
import { useCallback, useEffect, useRef, useState } from "react";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { CompanionSessionDetailView } from "@/components/companion/review/CompanionSessionDetailView";
import { DesktopSidebar } from "@/components/layout/DesktopSidebar";
import { HistoryBackLink } from "@/components/layout/HistoryBackLink";
import { MobileBottomNav } from "@/components/layout/MobileBottomNav";
import { useRetryFocus } from "@/components/ui/focus-handoff";
import { SecondaryButton } from "@/components/ui/PrimaryButton";
import { Spinner } from "@/components/ui/Spinner";
import { isAbortError } from "@/lib/api/client";
import { companionApi } from "@/lib/api/endpoints";
import type { CompanionSessionDetail } from "@/lib/companion/records";

// The id of "/review/companion/<id>": the page is exported once under a placeholder and reads it here.
export function sessionIdFromPath(pathname: string | null): string | null {
  const match = /^\/review\/companion\/([^/]+)\/?$/.exec(pathname ?? "");
  if (!match || match[1] === "__larkspan__") return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return null;
  }
}

// A session's detail that has not come within this long is shown as a failure, with its retry.
const LOAD_TIMEOUT_MS = 30_000;

export function ReviewCompanionDetailPage() {
  return (
    <AuthGuard>
      <Body />
    </AuthGuard>
  );
}

function Body() {
  const t = useTranslations("ReviewCompanionDetailPage");
  const id = sessionIdFromPath(usePathname());
  const [detail, setDetail] = useState<CompanionSessionDetail | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // One load at a time: a newer one (another session, a retry) or leaving the page cancels the one before,
  // so an older session's reply never lands on this one.
  const current = useRef<AbortController | null>(null);
  // After a Retry: the session's heading once it is in, or the Retry of a failure again.
  const main = useRef<HTMLElement>(null);
  const { onRetry } = useRetryFocus(() => main.current?.querySelector<HTMLElement>('h1, [role="alert"] button'));
  const load = useCallback(async () => {
    current.current?.abort();
    if (!id) return;
    const abort = new AbortController();
    current.current = abort;
    setLoading(true);
    setError(null);
    try {
      const reply = await companionApi.getLinkedMessages(id, { includeAll: true }, { signal: abort.signal, timeoutMs: LOAD_TIMEOUT_MS });
      setDetail(reply as CompanionSessionDetail);
    } catch (failure) {
      if (isAbortError(failure)) return;
      console.error("Failed to load companion session detail:", failure);
      setError(t("loadError"));
    }
    setLoading(false);
  }, [id, t]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the detail is loaded once the address names a session
    void load();
    return () => current.current?.abort();
  }, [load]);

  return (
    <div className="flex min-h-screen">
      <DesktopSidebar activeKey="review" />
      <main ref={main} className="min-w-0 flex-1 px-4 pb-28 pt-6 sm:px-8 md:pb-12">
        <div className="mx-auto flex w-full max-w-6xl flex-col gap-4">
          <HistoryBackLink fallbackHref="/review">{t("back")}</HistoryBackLink>
          {loading ? (
            <div role="status" className="flex items-center gap-3 py-16 text-sm text-muted">
              <Spinner />
              {t("loading")}
            </div>
          ) : error ? (
            <div role="alert" className="flex flex-col items-start gap-3 rounded-3xl border border-danger/40 bg-danger/10 p-5 text-sm text-danger">
              {error}
              <SecondaryButton onClick={(event) => onRetry(event, () => load())}>{t("retry")}</SecondaryButton>
            </div>
          ) : detail ? (
            <CompanionSessionDetailView detail={detail} />
          ) : null}
        </div>
      </main>
      <MobileBottomNav activeKey="review" />
    </div>
  );
}
