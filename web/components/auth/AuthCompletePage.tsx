"use client";

import { useRouter } from "next/navigation";
import { useEffect, useRef } from "react";
import { useQuery } from "@/components/auth/QueryProbe";
import { PageSpinner } from "@/components/ui/Spinner";
import { ApiError } from "@/lib/api/client";
import { onboardingApi } from "@/lib/api/endpoints";
import { useAuth } from "@/lib/auth/AuthProvider";
import { clearPendingDesktopAuthFlow, getPendingDesktopAuthFlow } from "@/lib/auth/desktop-flow";
import { resolvePostSignInDestination } from "@/lib/auth/post-sign-in";
import { normalizeSafeReturnPath } from "@/lib/auth/return-path";
import {
  THIRD_PARTY_AUTH_DESKTOP_FLOW_ID_QUERY_PARAM,
  THIRD_PARTY_AUTH_DESKTOP_GRANT_QUERY_PARAM,
  THIRD_PARTY_AUTH_FAILURE_PATH_QUERY_PARAM,
  THIRD_PARTY_AUTH_NEXT_QUERY_PARAM,
  THIRD_PARTY_AUTH_PROVIDER_QUERY_PARAM,
  appendThirdPartyAuthError,
  buildLoginFailurePath,
  isThirdPartyAuthProvider,
} from "@/lib/auth/third-party-links";

function failureCode(error: unknown): string {
  const detail = error instanceof ApiError ? (error.body as { detail?: unknown }).detail : undefined;
  return typeof detail === "string" && detail.trim() ? detail : "session_invalid";
}

// Redeems a desktop sign-in grant with the flow's verifier, then goes where the sign-in was meant to lead.
export function AuthCompletePage() {
  const router = useRouter();
  const { user, loading, completeDesktopAuth } = useAuth();
  const [query, probe] = useQuery();
  const running = useRef<string | null>(null);
  const completed = useRef(new Set<string>());

  useEffect(() => {
    if (loading || query === null) return;
    let active = true;
    const returnPath = normalizeSafeReturnPath(query.get(THIRD_PARTY_AUTH_NEXT_QUERY_PARAM));
    const grant = query.get(THIRD_PARTY_AUTH_DESKTOP_GRANT_QUERY_PARAM)?.trim() ?? "";
    const flowId = query.get(THIRD_PARTY_AUTH_DESKTOP_FLOW_ID_QUERY_PARAM)?.trim() ?? "";
    const goToDestination = async () => {
      const target = await resolvePostSignInDestination(returnPath, onboardingApi.getStatus);
      if (active) router.replace(target);
    };

    if (!grant || !flowId) {
      if (user) void goToDestination();
      else router.replace(buildLoginFailurePath(returnPath));
      return () => {
        active = false;
      };
    }
    if (completed.current.has(flowId)) {
      void goToDestination();
      return () => {
        active = false;
      };
    }
    if (running.current === flowId) return;

    const flow = getPendingDesktopAuthFlow(flowId);
    const named = query.get(THIRD_PARTY_AUTH_PROVIDER_QUERY_PARAM);
    const provider = isThirdPartyAuthProvider(named) ? named : (flow?.provider ?? null);
    const failurePath = normalizeSafeReturnPath(query.get(THIRD_PARTY_AUTH_FAILURE_PATH_QUERY_PARAM)) ?? flow?.failurePath ?? buildLoginFailurePath(returnPath);

    if (!flow || !provider) {
      if (user) {
        completed.current.add(flowId);
        void goToDestination();
      } else {
        clearPendingDesktopAuthFlow(flowId);
        router.replace(buildLoginFailurePath(returnPath));
      }
      return () => {
        active = false;
      };
    }

    running.current = flowId;
    // The redemption finishes even if the page re-renders meanwhile; only the route change is checked.
    void completeDesktopAuth(grant, flow.codeVerifier).then(
      async () => {
        completed.current.add(flowId);
        running.current = null;
        clearPendingDesktopAuthFlow(flowId);
        router.replace(await resolvePostSignInDestination(returnPath, onboardingApi.getStatus));
      },
      (error: unknown) => {
        running.current = null;
        clearPendingDesktopAuthFlow(flowId);
        router.replace(appendThirdPartyAuthError(failurePath, provider, failureCode(error)));
      },
    );
    return () => {
      active = false;
    };
  }, [query, user, loading, completeDesktopAuth, router]);

  return (
    <>
      {probe}
      <PageSpinner />
    </>
  );
}
