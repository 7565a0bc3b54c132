"use client";

import { usePathname } from "next/navigation";
import { AiHelperFrame } from "@/components/ai-helper/AiHelperFrame";
import { useAiHelper } from "@/components/ai-helper/useAiHelper";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { JourneyDetailView } from "@/components/journeys/JourneyDetailView";
import { QuickTimerProvider, QuickTimerToast } from "@/components/quick-timer";

// The id of "/journeys/<id>": the page is exported once under a placeholder and reads the real id here.
export function journeyIdFromPath(pathname: string | null): string | null {
  const match = /^\/journeys\/([^/]+)\/?$/.exec(pathname ?? "");
  if (!match) return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return null;
  }
}

function JourneyPageContent() {
  const helper = useAiHelper();
  const journeyId = journeyIdFromPath(usePathname());
  return (
    <AiHelperFrame activeKey="inbox" helper={helper} fabIdPrefix="journey">
      <div className="mx-auto max-w-6xl">{journeyId ? <JourneyDetailView key={journeyId} journeyId={journeyId} /> : null}</div>
      <QuickTimerToast />
    </AiHelperFrame>
  );
}

export function JourneyPage() {
  return (
    <AuthGuard>
      <QuickTimerProvider>
        <JourneyPageContent />
      </QuickTimerProvider>
    </AuthGuard>
  );
}
