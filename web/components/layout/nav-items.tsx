import { BarChart3, Inbox, Settings, Sun, User } from "lucide-react";
import type { ReactElement } from "react";

export type NavItem = { key: string; label: string; href: string; icon: ReactElement };

type Translate = (key: string) => string;

const icon = "h-5 w-5";

export function defaultSidebarItems(t: Translate): NavItem[] {
  return [
    { key: "today", label: t("nav.today"), href: "/today", icon: <Sun className={icon} aria-hidden /> },
    { key: "inbox", label: t("nav.inbox"), href: "/inbox", icon: <Inbox className={icon} aria-hidden /> },
    { key: "review", label: t("nav.review"), href: "/review", icon: <BarChart3 className={icon} aria-hidden /> },
    { key: "settings", label: t("nav.settings"), href: "/settings", icon: <Settings className={icon} aria-hidden /> },
  ];
}

export function defaultBottomLeftItems(t: Translate): NavItem[] {
  return [
    { key: "today", label: t("left.today"), href: "/today", icon: <Sun className={icon} aria-hidden /> },
    { key: "inbox", label: t("left.inbox"), href: "/inbox", icon: <Inbox className={icon} aria-hidden /> },
  ];
}

export function defaultBottomRightItems(t: Translate): NavItem[] {
  return [
    { key: "review", label: t("right.review"), href: "/review", icon: <BarChart3 className={icon} aria-hidden /> },
    { key: "me", label: t("right.me"), href: "/settings", icon: <User className={icon} aria-hidden /> },
  ];
}
