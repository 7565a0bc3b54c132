"use client";

import { useRouter } from "next/navigation";
import { useEffect } from "react";
import { PageSpinner } from "@/components/ui/Spinner";
import { API_BASE_URL } from "@/lib/api/base-url";

// The entry page decides between onboarding and Today. It asks the service directly, not through the
// API client, so a signed-out answer does not bounce to the sign-in page.
export async function resolveEntryTarget(fetcher: typeof fetch = fetch): Promise<string> {
  try {
    const response = await fetcher(`${API_BASE_URL}/api/v1/onboarding/status`, { credentials: "include", cache: "no-store" });
    if (response.status === 401) return "/onboarding";
    if (!response.ok) return "/today";
    const body = (await response.json()) as { onboarding_completed?: unknown } | null;
    return body?.onboarding_completed === true ? "/today" : "/onboarding";
  } catch {
    return "/today";
  }
}

export function HomeView() {
  const router = useRouter();
  useEffect(() => {
    let active = true;
    void resolveEntryTarget().then((target) => {
      if (active) router.replace(target);
    });
    return () => {
      active = false;
    };
  }, [router]);
  return <PageSpinner />;
}
