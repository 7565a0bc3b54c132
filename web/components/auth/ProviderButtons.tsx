"use client";

import { useTranslations } from "next-intl";
import { type ComponentProps, useEffect, useLayoutEffect, useRef, useState } from "react";
import { SecondaryButton } from "@/components/ui/PrimaryButton";
import { Spinner } from "@/components/ui/Spinner";
import {
  cancelBrowserSignIn,
  getThirdPartyAuthError,
  getThirdPartyAuthErrorMessageKey,
  getThirdPartyAuthProviderMessageKey,
  type PendingBrowserSignIn,
  startAppleLogin,
  startGoogleLogin,
  type ThirdPartyStartOptions,
} from "@/lib/auth/third-party";
import type { ThirdPartyAuthProvider } from "@/lib/auth/third-party-links";

function AppleMark() {
  return (
    <svg viewBox="0 0 24 24" className="h-5 w-5" aria-hidden fill="currentColor">
      <path d="M16.37 12.64c-.02-2.3 1.88-3.4 1.97-3.46-1.07-1.57-2.74-1.78-3.34-1.8-1.42-.15-2.77.84-3.49.84-.72 0-1.83-.82-3.01-.8-1.55.02-2.98.9-3.78 2.29-1.61 2.8-.41 6.94 1.16 9.21.77 1.11 1.68 2.36 2.88 2.31 1.16-.05 1.6-.75 3-.75 1.39 0 1.79.75 3.01.73 1.24-.02 2.03-1.13 2.79-2.25.88-1.29 1.24-2.54 1.26-2.6-.03-.01-2.42-.93-2.45-3.72ZM14.08 5.88c.64-.77 1.07-1.85.95-2.92-.92.04-2.03.61-2.69 1.38-.59.68-1.11 1.78-.97 2.83 1.02.08 2.07-.52 2.71-1.29Z" />
    </svg>
  );
}

function GoogleMark() {
  return (
    <svg viewBox="0 0 24 24" className="h-5 w-5" aria-hidden>
      <path fill="#4285F4" d="M22.56 12.25c0-.78-.07-1.53-.2-2.25H12v4.26h5.92a5.06 5.06 0 0 1-2.2 3.32v2.77h3.57c2.08-1.92 3.27-4.74 3.27-8.1Z" />
      <path
        fill="#34A853"
        d="M12 23c2.97 0 5.46-.98 7.28-2.66l-3.57-2.77c-.98.66-2.23 1.06-3.71 1.06-2.86 0-5.29-1.93-6.16-4.53H2.18v2.84A11 11 0 0 0 12 23Z"
      />
      <path fill="#FBBC05" d="M5.84 14.1A6.6 6.6 0 0 1 5.5 12c0-.73.13-1.44.34-2.1V7.06H2.18A11 11 0 0 0 1 12c0 1.78.43 3.45 1.18 4.94l3.66-2.84Z" />
      <path
        fill="#EA4335"
        d="M12 5.38c1.62 0 3.06.56 4.21 1.64l3.15-3.15C17.45 2.09 14.97 1 12 1A11 11 0 0 0 2.18 7.06l3.66 2.84C6.71 7.3 9.14 5.38 12 5.38Z"
      />
    </svg>
  );
}

const base =
  "inline-flex h-12 w-full items-center justify-center gap-2.5 rounded-xl border border-line bg-surface-strong px-4 text-[15px] font-medium text-ink " +
  "transition hover:border-brand/40 hover:shadow-sm focus-visible:outline-none focus-visible:ring-4 focus-visible:ring-brand/20 disabled:opacity-60";

type Props = ComponentProps<"button"> & { provider: "apple" | "google"; label: string };

export function ProviderButton({ provider, label, ...props }: Props) {
  return (
    <button type="button" className={base} {...props}>
      {provider === "apple" ? <AppleMark /> : <GoogleMark />}
      {label}
    </button>
  );
}

type SignInProps = {
  appleLabel: string;
  googleLabel: string;
  options: ThirdPartyStartOptions;
  tabIndex?: { apple: number; google: number };
};

const STARTS: Record<ThirdPartyAuthProvider, (opts: ThirdPartyStartOptions) => Promise<PendingBrowserSignIn | null>> = {
  apple: startAppleLogin,
  google: startGoogleLogin,
};

// The Apple and Google buttons. When the sign-in goes on in the system browser, they give way to a
// waiting note with a cancel button until the sign-in comes back as a link (the page then moves on),
// the user cancels, or the flow expires.
export function ProviderSignIn({ appleLabel, googleLabel, options, tabIndex }: SignInProps) {
  const tp = useTranslations("ThirdPartyAuth");
  const [pending, setPending] = useState<PendingBrowserSignIn | null>(null);
  const [starting, setStarting] = useState(false);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const appleRef = useRef<HTMLButtonElement>(null);
  const googleRef = useRef<HTMLButtonElement>(null);
  const returnFocus = useRef<ThirdPartyAuthProvider | null>(null);

  // Focus moves with the render that swaps the buttons and the waiting note, so no frame leaves it on
  // the page's body.
  useLayoutEffect(() => {
    if (pending) cancelRef.current?.focus();
  }, [pending]);

  useEffect(() => {
    if (!pending) return;
    // A link that comes back after the flow expired finds nothing to finish.
    const timer = setTimeout(() => setPending(null), Math.max(0, pending.expiresAt - Date.now()));
    return () => clearTimeout(timer);
  }, [pending]);

  useLayoutEffect(() => {
    if (pending || !returnFocus.current) return;
    (returnFocus.current === "apple" ? appleRef : googleRef).current?.focus();
    returnFocus.current = null;
  });

  const start = async (provider: ThirdPartyAuthProvider) => {
    setStarting(true);
    try {
      setPending(await STARTS[provider](options));
    } finally {
      setStarting(false);
    }
  };

  if (pending) {
    const provider = tp(getThirdPartyAuthProviderMessageKey(pending.provider));
    const cancel = () => {
      cancelBrowserSignIn(pending);
      returnFocus.current = pending.provider;
      setPending(null);
    };
    return (
      <div role="status" className="grid justify-items-center gap-2 rounded-xl border border-line bg-surface-strong px-4 py-4 text-center">
        <Spinner className="h-6 w-6 border-brand/25 border-t-brand text-brand" />
        <p className="text-[15px] font-semibold text-ink">{tp("waiting.title")}</p>
        <p className="text-sm text-muted">{tp("waiting.description", { provider })}</p>
        <SecondaryButton ref={cancelRef} tabIndex={tabIndex?.apple} className="mt-1 h-10 w-auto" onClick={cancel}>
          {tp("waiting.cancel")}
        </SecondaryButton>
      </div>
    );
  }
  return (
    <div className="grid gap-3">
      <ProviderButton ref={appleRef} provider="apple" label={appleLabel} tabIndex={tabIndex?.apple} disabled={starting} onClick={() => void start("apple")} />
      <ProviderButton
        ref={googleRef}
        provider="google"
        label={googleLabel}
        tabIndex={tabIndex?.google}
        disabled={starting}
        onClick={() => void start("google")}
      />
    </div>
  );
}

export function Divider({ label }: { label: string }) {
  return (
    <div className="my-6 flex items-center gap-3 text-xs font-medium tracking-wide text-muted uppercase">
      <span className="h-px flex-1 bg-line" />
      {label}
      <span className="h-px flex-1 bg-line" />
    </div>
  );
}

// The text of a provider sign-in failure that a page's query names, for the pages the provider sends the
// user back to: read(query) answers it, or null when the query names none.
export function useProviderFailureText() {
  const tp = useTranslations("ThirdPartyAuth");
  return {
    title: () => tp("title"),
    read(query: { get(name: string): string | null }): string | null {
      const failure = getThirdPartyAuthError(query);
      if (!failure) return null;
      const provider = tp(getThirdPartyAuthProviderMessageKey(failure.provider));
      return tp(getThirdPartyAuthErrorMessageKey(failure.errorCode), { provider });
    },
  };
}
