import Link from "next/link";
import { BrandLogo } from "@/components/ui/BrandLogo";
import { primaryButtonClassName } from "@/components/ui/PrimaryButton";
import { cn } from "@/components/ui/cn";

// The first page of someone who has not started yet; always in Chinese.
export function WelcomeView() {
  return (
    <div lang="zh-CN" className="auth-backdrop flex min-h-screen items-center justify-center px-6 py-12">
      <main className="flex w-full max-w-[420px] flex-col items-center text-center">
        <BrandLogo size="md" />
        <p className="mt-5 text-xs font-semibold tracking-[0.3em] text-brand-deep uppercase">Larkspan</p>
        <h1 className="mt-2 text-3xl font-bold text-ink">澜序 Larkspan</h1>
        <p className="mt-4 text-[15px] leading-relaxed text-muted">帮助你把脑子里的事，快速变成当下可执行的下一步。</p>
        <Link href="/onboarding" className={cn(primaryButtonClassName, "mt-9 w-full")}>
          进入应用
        </Link>
        <Link href="/login" className="mt-4 text-sm font-semibold text-brand-deep hover:underline">
          已有账号，前往登录
        </Link>
        <nav className="mt-10 flex gap-5 text-xs text-muted">
          <Link href="/privacy" className="underline-offset-2 hover:text-ink hover:underline">
            隐私政策
          </Link>
          <Link href="/terms" className="underline-offset-2 hover:text-ink hover:underline">
            服务条款
          </Link>
        </nav>
      </main>
    </div>
  );
}
