import { cn } from "@/components/ui/cn";

const SIZES = { sm: 48, md: 64, lg: 80 } as const;

type Props = { size?: keyof typeof SIZES; className?: string };

export function BrandLogo({ size = "lg", className }: Props) {
  const px = SIZES[size];
  return (
    <span
      className={cn("inline-flex shrink-0 overflow-hidden rounded-[28%] shadow-[0_10px_30px_-12px_rgba(217,119,6,0.55)]", className)}
      style={{ width: px, height: px }}
    >
      {/* eslint-disable-next-line @next/next/no-img-element -- a static export serves the SVG as it is */}
      <img src="/logo/larkspan-logo.svg" alt="澜序 Larkspan" width={px} height={px} loading={size === "lg" ? "eager" : "lazy"} className="h-full w-full" />
    </span>
  );
}
