"use client";

import { useTranslations } from "next-intl";
import { cn } from "@/components/ui/cn";

type Props = { active: "inbox" | "tasks" | "journeys"; inboxCount?: number; taskCount?: number; journeyCount?: number };

// Plain links: each tab loads as a new document.
export function InboxTaskTabs({ active, inboxCount = 0, taskCount = 0, journeyCount = 0 }: Props) {
  const t = useTranslations("Inbox.taskTabs");
  const tabs = [
    { key: "inbox", href: "/inbox", count: inboxCount },
    { key: "tasks", href: "/tasks", count: taskCount },
    { key: "journeys", href: "/inbox?tab=journeys", count: journeyCount },
  ] as const;
  return (
    <nav aria-label={t("ariaLabel")} className="flex gap-1 rounded-2xl border border-line bg-surface p-1">
      {tabs.map((tab) => (
        <a
          key={tab.key}
          href={tab.href}
          aria-current={active === tab.key ? "page" : undefined}
          className={cn(
            "flex flex-1 items-center justify-center gap-2 rounded-xl px-3 py-2 text-sm font-medium transition",
            active === tab.key ? "bg-brand text-on-brand shadow" : "text-muted hover:bg-black/5 hover:text-ink",
          )}
        >
          {t(tab.key)}
          {tab.count > 0 ? <span className={cn("rounded-full px-2 text-xs", active === tab.key ? "bg-white/25" : "bg-black/5")}>{tab.count}</span> : null}
        </a>
      ))}
    </nav>
  );
}
