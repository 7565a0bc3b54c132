"use client";

import { ArrowLeft } from "lucide-react";
import { useRouter } from "next/navigation";
import type { ReactNode } from "react";
import { cn } from "@/components/ui/cn";
import { normalizeSafeReturnPath } from "@/lib/auth/return-path";

type Props = { fallbackHref?: string; className?: string; children?: ReactNode };

export function HistoryBackLink({ fallbackHref = "/login", className, children = "返回上一页" }: Props) {
  const router = useRouter();
  const goBack = () => {
    const back = normalizeSafeReturnPath(new URLSearchParams(window.location.search).get("back"));
    if (back !== null) router.replace(back);
    else if (window.history.length > 1) router.back();
    else router.push(fallbackHref);
  };
  return (
    <button
      type="button"
      onClick={goBack}
      className={cn("inline-flex items-center gap-1.5 text-sm font-medium text-muted transition hover:text-ink", className)}
    >
      <ArrowLeft className="h-4 w-4" aria-hidden />
      {children}
    </button>
  );
}
