import { cn } from "@/components/ui/cn";

export function Spinner({ className, label }: { className?: string; label?: string }) {
  return (
    <span
      role={label ? "status" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      className={cn("inline-block h-4 w-4 animate-spin rounded-full border-2 border-current border-t-transparent", className)}
    />
  );
}

// The centred spinner that pages show while they wait.
export function PageSpinner({ label = "Loading" }: { label?: string }) {
  return (
    <main className="flex min-h-screen items-center justify-center">
      <Spinner label={label} className="h-8 w-8 border-4 border-brand/25 border-t-brand text-brand" />
    </main>
  );
}
