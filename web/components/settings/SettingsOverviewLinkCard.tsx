import { ChevronRight, Cpu } from "lucide-react";
import { useTranslations } from "next-intl";
import type { ReactNode } from "react";
import { cn } from "@/components/ui/cn";

type Props = {
  href: string;
  title: ReactNode;
  description: ReactNode;
  icon: ReactNode;
  iconClassName?: string;
  className?: string;
};

// One card that is one link: icon tile, title, description and a chevron.
export function SettingsOverviewLinkCard({ href, title, description, icon, iconClassName, className }: Props) {
  return (
    <a
      href={href}
      className={cn(
        "flex items-center gap-4 rounded-3xl border border-line bg-surface p-4 shadow-sm backdrop-blur-xl transition",
        "hover:border-brand/40 hover:bg-brand/5 focus-visible:outline-none focus-visible:ring-4 focus-visible:ring-brand/20 sm:p-5",
        className,
      )}
    >
      <span className={cn("flex h-11 w-11 shrink-0 items-center justify-center rounded-2xl", iconClassName ?? "bg-black/5 text-muted")}>{icon}</span>
      <span className="min-w-0 flex-1">
        <span className="block text-[15px] font-semibold text-ink">{title}</span>
        <span className="mt-0.5 block text-sm text-muted">{description}</span>
      </span>
      <ChevronRight className="h-5 w-5 shrink-0 text-muted" aria-hidden />
    </a>
  );
}

export function LocalRuntimeOverviewCard({ className }: { className?: string }) {
  const t = useTranslations("OverviewCards");
  return (
    <SettingsOverviewLinkCard
      href="/settings/local-runtime"
      title={t("localRuntimeTitle")}
      description={t("localRuntimeDescription")}
      icon={<Cpu className="h-5 w-5" aria-hidden />}
      iconClassName="bg-sky-100 text-sky-600 dark:bg-sky-500/15 dark:text-sky-300"
      className={className}
    />
  );
}
