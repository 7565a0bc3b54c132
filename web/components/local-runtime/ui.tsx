"use client";

import { ChevronDown } from "lucide-react";
import type { ButtonHTMLAttributes, ReactNode } from "react";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/Spinner";
import type { BadgeTone } from "@/lib/native/local-process";
import { usePress } from "@/lib/requests/press";

const TONES: Record<BadgeTone, string> = {
  sky: "bg-sky-100 text-sky-700 dark:bg-sky-500/15 dark:text-sky-300",
  amber: "bg-amber-100 text-amber-800 dark:bg-amber-500/15 dark:text-amber-300",
  emerald: "bg-emerald-100 text-emerald-700 dark:bg-emerald-500/15 dark:text-emerald-300",
  red: "bg-red-100 text-red-700 dark:bg-red-500/15 dark:text-red-300",
  slate: "bg-slate-200 text-slate-700 dark:bg-slate-500/20 dark:text-slate-200",
  slateLight: "bg-slate-100 text-slate-500 dark:bg-slate-500/10 dark:text-slate-400",
};

export function Badge({ tone = "slate", children, className }: { tone?: BadgeTone; children: ReactNode; className?: string }) {
  return (
    <span className={cn("inline-flex shrink-0 items-center rounded-full px-2.5 py-0.5 text-xs font-semibold whitespace-nowrap", TONES[tone], className)}>
      {children}
    </span>
  );
}

export function Panel({ children, className, testId }: { children: ReactNode; className?: string; testId?: string }) {
  return (
    <section data-testid={testId} className={cn("min-w-0 rounded-2xl border border-line bg-surface p-4 backdrop-blur-xl sm:p-6", className)}>
      {children}
    </section>
  );
}

export function PanelHeader({ title, description, aside }: { title: ReactNode; description?: ReactNode; aside?: ReactNode }) {
  return (
    <div className="mb-4 flex flex-wrap items-start justify-between gap-3">
      <div className="min-w-0 flex-1 basis-64">
        <h2 className="text-base font-semibold text-ink">{title}</h2>
        {description ? <p className="mt-1 text-sm text-muted">{description}</p> : null}
      </div>
      {aside ? <div className="flex flex-wrap items-center gap-2">{aside}</div> : null}
    </div>
  );
}

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & { variant?: "primary" | "secondary" | "danger" | "ghost" };

// A button that starts an action spreads its press (usePress) on it: busy, it keeps its place and its
// focus and shows a spinner.
export function Button({ variant = "secondary", className, children, type = "button", ...props }: ButtonProps) {
  const busy = props["aria-busy"] === true || props["aria-busy"] === "true";
  return (
    <button
      type={type}
      className={cn(
        "inline-flex min-h-9 items-center justify-center gap-2 rounded-lg px-3.5 py-1.5 text-sm font-medium transition",
        "focus-visible:outline-none focus-visible:ring-4 focus-visible:ring-brand/25 disabled:cursor-not-allowed disabled:opacity-50 aria-disabled:cursor-wait",
        variant === "primary" && "bg-brand text-on-brand hover:bg-brand-strong",
        variant === "secondary" && "border border-line bg-surface-strong text-ink hover:border-brand/50",
        variant === "danger" && "border border-danger/40 bg-surface-strong text-danger hover:bg-danger/10",
        variant === "ghost" && "text-muted hover:text-ink",
        className,
      )}
      {...props}
    >
      {busy ? <Spinner className="h-3.5 w-3.5" /> : null}
      {children}
    </button>
  );
}

// A button of a list row that starts `action`: each rendered button holds its own press, so a row's
// button is busy and acts once without the list keeping track of it. The action says its own failures.
export function ActionButton({ action, ...props }: Omit<ButtonProps, "onClick"> & { action: () => Promise<unknown> }) {
  const act = usePress(async () => {
    await action().catch(() => undefined);
  });
  return <Button {...props} {...act.press()} />;
}

export const fieldClassName =
  "w-full min-w-0 rounded-lg border border-line bg-field px-3 py-2 text-sm text-ink placeholder:text-muted/70 focus:border-brand focus:outline-none focus:ring-2 focus:ring-brand/25 disabled:opacity-60";

export function Field({ label, children, htmlFor }: { label: ReactNode; children: ReactNode; htmlFor?: string }) {
  return (
    <label htmlFor={htmlFor} className="grid gap-1.5 text-sm">
      <span className="font-medium text-ink">{label}</span>
      {children}
    </label>
  );
}

type LimitProps = {
  t: (key: string) => string;
  timeout: string;
  onTimeout: (text: string) => void;
  silence: string;
  onSilence: (text: string) => void;
  children?: ReactNode;
};

// A run's advanced options, folded away: its time limit and its limit on silence, as typed; `children`
// adds more. `t` reads the caller's texts (advancedOptions, fields.*, placeholders.*).
export function RunLimitOptions({ t, timeout, onTimeout, silence, onSilence, children }: LimitProps) {
  return (
    <details className="group rounded-lg border border-line px-3 py-2">
      <summary className="flex cursor-pointer list-none items-center justify-between text-sm font-medium text-ink">
        {t("advancedOptions")}
        <ChevronDown className="h-4 w-4 transition group-open:rotate-180" aria-hidden />
      </summary>
      <div className="mt-3 grid gap-3">
        {(
          [
            ["timeoutMs", timeout, onTimeout],
            ["noOutputTimeoutMs", silence, onSilence],
          ] as const
        ).map(([key, value, onChange]) => (
          <Field key={key} label={t(`fields.${key}`)}>
            <input
              className={fieldClassName}
              inputMode="numeric"
              value={value}
              placeholder={t(`placeholders.${key}`)}
              onChange={(e) => onChange(e.target.value)}
            />
          </Field>
        ))}
        {children}
      </div>
    </details>
  );
}

export function ErrorBox({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div
      data-testid={testId}
      role="alert"
      className="rounded-lg border border-danger/30 bg-danger/10 px-3 py-2 text-sm break-words whitespace-pre-wrap text-danger"
    >
      {children}
    </div>
  );
}

export function Pre({ children, className, testId }: { children: ReactNode; className?: string; testId?: string }) {
  return (
    <pre
      data-testid={testId}
      className={cn(
        "max-h-72 overflow-auto rounded-lg bg-slate-950 p-3 font-mono text-xs leading-relaxed break-all whitespace-pre-wrap text-slate-100",
        className,
      )}
    >
      {children}
    </pre>
  );
}

export function Muted({ children, className, testId }: { children: ReactNode; className?: string; testId?: string }) {
  return (
    <p data-testid={testId} className={cn("text-sm text-muted", className)}>
      {children}
    </p>
  );
}
