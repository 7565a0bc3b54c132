"use client";

import { useTranslations } from "next-intl";
import { defaultSidebarItems, type NavItem } from "@/components/layout/nav-items";
import { cn } from "@/components/ui/cn";

type Props = { brandInitial?: string; brandName?: string; activeKey?: string; items?: NavItem[] };

// Items are plain links: each section loads as a new document.
export function DesktopSidebar({ brandInitial, brandName, activeKey = "today", items }: Props) {
  const t = useTranslations("DesktopSidebar");
  const name = brandName ?? t("brandName");
  const initial = brandInitial ?? t("brandName").charAt(0);
  const list = items ?? defaultSidebarItems(t);
  // No backdrop blur: only the page's flat background lies beneath the sidebar, which a blur leaves as it is,
  // while the window's engine, without a GPU, would blur it again in software for every frame it draws.
  return (
    <aside className="sticky top-0 hidden h-screen w-60 shrink-0 flex-col gap-8 border-r border-line bg-surface px-4 py-6 md:flex">
      <div className="flex items-center gap-3 px-2">
        <span className="flex h-9 w-9 items-center justify-center rounded-xl bg-brand text-base font-bold text-on-brand">{initial}</span>
        <span className="text-lg font-semibold text-ink">{name}</span>
      </div>
      <nav>
        <ul className="grid gap-1">
          {list.map((item) => {
            const active = item.key === activeKey;
            return (
              <li key={item.key}>
                <a
                  href={item.href}
                  aria-current={active ? "page" : undefined}
                  className={cn(
                    "flex items-center gap-3 rounded-xl px-3 py-2.5 text-sm font-medium transition",
                    active ? "bg-brand/12 text-brand-deep" : "text-muted hover:bg-black/5 hover:text-ink",
                  )}
                >
                  {item.icon}
                  {item.label}
                </a>
              </li>
            );
          })}
        </ul>
      </nav>
    </aside>
  );
}
