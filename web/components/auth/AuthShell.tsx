"use client";

import type { ReactNode } from "react";
import { PreAuthFloatingControls } from "@/components/ui/PreAuthFloatingControls";
import { usePreAuthLocaleSelection } from "@/lib/locale/AppLocaleProvider";

type Props = { children: ReactNode; showControls?: boolean; themeToggleTabIndex?: number; top?: ReactNode };

// The frame of the signed-out pages: a warm backdrop, the language and theme switch in the corner, and
// the content centred in a narrow column.
export function AuthShell({ children, showControls = true, themeToggleTabIndex, top }: Props) {
  return (
    <div className="auth-backdrop relative flex min-h-screen flex-col">
      <header className="flex items-start justify-between gap-4 px-4 pt-5 sm:px-8 sm:pt-7">
        <div className="pt-2">{top}</div>
        {showControls ? <LocaleAndTheme themeToggleTabIndex={themeToggleTabIndex} /> : null}
      </header>
      <main className="flex flex-1 items-start justify-center px-4 sm:px-5 pt-4 pb-12 sm:items-center sm:pt-0">
        <div className="w-full max-w-[420px]">{children}</div>
      </main>
    </div>
  );
}

function LocaleAndTheme({ themeToggleTabIndex }: { themeToggleTabIndex?: number }) {
  const { locale, isPending, setLocale } = usePreAuthLocaleSelection();
  return (
    <PreAuthFloatingControls
      locale={locale}
      isLocalePending={isPending}
      themeToggleTabIndex={themeToggleTabIndex}
      onLocaleChange={(next) => {
        setLocale(next).catch((error: unknown) => console.error("Failed to switch locale:", error));
      }}
    />
  );
}

// The round badge above a heading: a mail, a lock, a check mark or a cross.
export function AuthBadge({ children, tone = "brand" }: { children: ReactNode; tone?: "brand" | "success" | "danger" }) {
  const colours = {
    brand: "bg-brand/12 text-brand-deep",
    success: "bg-emerald-500/12 text-emerald-600 dark:text-emerald-400",
    danger: "bg-danger/12 text-danger",
  }[tone];
  return <div className={`mx-auto mb-5 flex h-14 w-14 items-center justify-center rounded-2xl ${colours}`}>{children}</div>;
}
