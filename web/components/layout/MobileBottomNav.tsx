"use client";

import { useTranslations } from "next-intl";
import type { ReactNode } from "react";
import { defaultBottomLeftItems, defaultBottomRightItems, type NavItem } from "@/components/layout/nav-items";
import { cn } from "@/components/ui/cn";

type Props = { activeKey?: string; leftItems?: NavItem[]; rightItems?: NavItem[]; center?: ReactNode };

function Item({ item, active }: { item: NavItem; active: boolean }) {
  return (
    <a
      href={item.href}
      aria-current={active ? "page" : undefined}
      className={cn(
        "flex flex-1 flex-col items-center gap-1 py-2 text-[11px] font-medium transition",
        active ? "text-brand-deep" : "text-muted hover:text-ink",
      )}
    >
      {item.icon}
      {item.label}
    </a>
  );
}

export function MobileBottomNav({ activeKey = "today", leftItems, rightItems, center }: Props) {
  const t = useTranslations("MobileBottomNav");
  const left = leftItems ?? defaultBottomLeftItems(t);
  const right = rightItems ?? defaultBottomRightItems(t);
  return (
    <nav className="fixed inset-x-0 bottom-0 z-40 flex items-center border-t border-line bg-surface-strong/95 px-2 pb-[env(safe-area-inset-bottom)] backdrop-blur-xl md:hidden">
      {left.map((item) => (
        <Item key={item.key} item={item} active={item.key === activeKey} />
      ))}
      {center ? <div className="flex shrink-0 items-center justify-center px-2">{center}</div> : null}
      {right.map((item) => (
        <Item key={item.key} item={item} active={item.key === activeKey} />
      ))}
    </nav>
  );
}
