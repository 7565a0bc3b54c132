"use client";

import { useTranslations } from "next-intl";
import { usePathname } from "next/navigation";
import { useCallback, useRef } from "react";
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
import { useLoad, useRequests } from "@/lib/requests/hooks";
import { companionLinksKey } from "@/lib/requests/keys";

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
  // Keyed by the session: another session's reply never lands on this one, a retry replaces the load
  // under way, leaving the page calls it off, and one not answered by the module's deadline is a failure.
  const requests = useRequests();
  const fetchDetail = useCallback(
    async (signal: AbortSignal) => {
      try {
        return (await companionApi.getLinkedMessages(id ?? "", { includeAll: true }, { signal })) as CompanionSessionDetail;
      } catch (failure) {
        // A load called off (the page left, a newer load) is no failure.
        if (!isAbortError(failure)) console.error("Failed to load companion session detail:", failure);
        throw failure;
      }
    },
    [id],
  );
  const loaded = useLoad(requests, id ? companionLinksKey(id) : null, fetchDetail);
  const detail = loaded.data ?? null;
  const loading = loaded.loading;
  const error = loaded.failed ? t("loadError") : null;
  const load = loaded.reload;
  // After a Retry: the session's heading once it is in, or the Retry of a failure again.
  const main = useRef<HTMLElement>(null);
  const { onRetry } = useRetryFocus(() => main.current?.querySelector<HTMLElement>('h1, [role="alert"] button'));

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
