"use client";

import { useRouter } from "next/navigation";
import { type ReactNode, useEffect } from "react";
import { PageSpinner } from "@/components/ui/Spinner";
import { useAuth } from "@/lib/auth/AuthProvider";

// Shows its children only to a signed-in user; everyone else is sent to the sign-in page.
export function AuthGuard({ children, redirectTo = "/login" }: { children: ReactNode; redirectTo?: string }) {
  const { user, loading } = useAuth();
  const router = useRouter();
  useEffect(() => {
    if (!loading && !user) router.replace(redirectTo);
  }, [loading, user, redirectTo, router]);
  if (loading || !user) return <PageSpinner />;
  return <>{children}</>;
}
