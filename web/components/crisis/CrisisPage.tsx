"use client";

import { Building, Coffee, Heart, HeartHandshake, type LucideIcon, MapPin, MessageCircle, Phone, Trees, Wind } from "lucide-react";
import Link from "next/link";
import { useEffect, useState } from "react";
import {
  BUILT_IN_CRISIS_RESOURCES,
  type CrisisResource,
  type CrisisResources,
  type CrisisResourceType,
  hotlineTarget,
  institutionTarget,
  readCrisisResources,
} from "@/components/crisis/crisis-resources";
import { Spinner } from "@/components/ui/Spinner";
import { crisisApi } from "@/lib/api/endpoints";
import { usePress } from "@/lib/requests/press";

const ICONS: Record<string, LucideIcon> = {
  phone: Phone,
  "map-pin": MapPin,
  "message-circle": MessageCircle,
  wind: Wind,
  coffee: Coffee,
  trees: Trees,
  heart: Heart,
  building: Building,
};

const DEFAULT_ICONS: Record<CrisisResourceType, LucideIcon> = { hotline: Phone, institution: MapPin, self_help: Heart };

// The resource opens at the press; its access is logged once per press, a failed log kept from the user.
function ResourceButton({ resource, label, onPress }: { resource: CrisisResource; label: string; onPress?: () => void }) {
  const Icon = ICONS[resource.icon] ?? DEFAULT_ICONS[resource.type];
  const open = usePress(async () => {
    onPress?.();
    await crisisApi.logAccess(resource.type).catch(() => undefined);
  });
  return (
    <button
      type="button"
      {...open.press()}
      data-kind={resource.type}
      className="flex w-full items-center gap-4 rounded-2xl border border-line bg-surface-strong p-4 text-left transition hover:border-brand/40 hover:shadow-sm focus-visible:outline-none focus-visible:ring-4 focus-visible:ring-brand/20"
    >
      <span className="flex h-11 w-11 shrink-0 items-center justify-center rounded-xl bg-brand/12 text-brand-deep">
        <Icon className="h-5 w-5" aria-hidden />
      </span>
      <span className="min-w-0 flex-1">
        <span className="block font-semibold text-ink">{label}</span>
        {resource.description ? <span className="mt-0.5 block text-sm text-muted">{resource.description}</span> : null}
      </span>
    </button>
  );
}

// Help for someone in distress; its texts are fixed in Chinese.
export function CrisisPage() {
  const [resources, setResources] = useState<CrisisResources | null>(null);

  useEffect(() => {
    let active = true;
    crisisApi
      .getResources()
      .then(readCrisisResources)
      .catch((error: unknown) => {
        console.error("Failed to fetch crisis resources:", error);
        return BUILT_IN_CRISIS_RESOURCES;
      })
      .then((next) => {
        if (active) setResources(next);
      });
    return () => {
      active = false;
    };
  }, []);

  if (!resources) {
    return (
      <main lang="zh-CN" className="auth-backdrop flex min-h-screen flex-col items-center justify-center gap-3 text-muted">
        <Spinner className="h-8 w-8 border-4 border-brand/25 border-t-brand text-brand" />
        <p>加载中...</p>
      </main>
    );
  }

  return (
    <main lang="zh-CN" className="auth-backdrop flex min-h-screen justify-center px-4 py-10 sm:px-6 sm:py-16">
      <div className="w-full max-w-[520px]">
        <div className="flex flex-col items-center text-center">
          <span className="flex h-16 w-16 items-center justify-center rounded-2xl bg-rose-500/12 text-rose-500">
            <HeartHandshake className="h-8 w-8" aria-hidden />
          </span>
          <h1 className="mt-5 text-2xl font-semibold tracking-tight text-ink">我们在这里支持你</h1>
          {resources.disclaimer ? (
            <p data-testid="crisis-disclaimer" className="mt-3 text-sm leading-relaxed text-muted">
              {resources.disclaimer}
            </p>
          ) : null}
        </div>

        <div className="mt-8 grid gap-3">
          {resources.hotlines.map((item, i) => (
            <ResourceButton
              key={`h${i}`}
              resource={item}
              label={`${item.name} (${item.contact ?? ""})`}
              onPress={() => {
                const target = hotlineTarget(item.contact);
                if (target) window.location.href = target;
              }}
            />
          ))}
          {resources.institutions.map((item, i) => (
            <ResourceButton
              key={`i${i}`}
              resource={item}
              label={item.name}
              onPress={() => {
                const target = institutionTarget(item.contact);
                if (target) window.open(target, "_blank", "noopener,noreferrer");
              }}
            />
          ))}
        </div>

        <hr className="my-8 border-line" />
        <h2 className="text-lg font-semibold text-ink">现在可以做的小事</h2>
        <div className="mt-4 grid gap-3">
          {resources.self_help_tips.map((item, i) => (
            <ResourceButton key={`s${i}`} resource={item} label={item.name} />
          ))}
        </div>

        <div className="mt-10 text-center">
          <Link href="/today" className="text-sm font-semibold text-brand-deep hover:underline">
            我还好，返回应用
          </Link>
        </div>
      </div>
    </main>
  );
}
