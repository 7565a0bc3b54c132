"use client";

import { ArrowLeft, CheckCircle2, XCircle } from "lucide-react";
import { useTranslations } from "next-intl";
import Link from "next/link";
import { useRouter } from "next/navigation";
import { useEffect, useRef, useState } from "react";
import { AuthBadge, AuthShell } from "@/components/auth/AuthShell";
import { useQuery } from "@/components/auth/QueryProbe";
import { GlassCard } from "@/components/ui/GlassCard";
import { PrimaryButton, SecondaryButton } from "@/components/ui/PrimaryButton";
import { Spinner } from "@/components/ui/Spinner";
import { authApi, onboardingApi } from "@/lib/api/endpoints";
import { useAuth } from "@/lib/auth/AuthProvider";
import { errorMessageOf } from "@/lib/auth/password-rules";
import { resolvePostSignInDestination } from "@/lib/auth/post-sign-in";
import { useErrorText } from "@/lib/errors/error-text";

// A failure keeps what was thrown, so its text follows a switch of language.
type Outcome = { state: "loading" } | { state: "success"; email: string | null } | { state: "error"; message: string } | { state: "error"; failure: unknown };

// Keys under VerifyEmailPage for the token's own codes; any other code the interface knows in its
// language; otherwise the service's own text.
function failureMessage(error: unknown, t: (key: string) => string, text: (error: unknown, fallback?: string) => string): string {
  const message = errorMessageOf(error);
  if (message === "token_expired") return t("expiredLink");
  if (message === "token_already_used") return t("alreadyUsed");
  if (message === "invalid_token") return t("invalidLink");
  return message ? text(error) : t("genericFailure");
}

export function VerifyEmailView() {
  const t = useTranslations("VerifyEmailPage");
  const text = useErrorText();
  const router = useRouter();
  const { user, loading } = useAuth();
  const [outcome, setOutcome] = useState<Outcome>({ state: "loading" });
  const [leaving, setLeaving] = useState(false);
  // The token works once: it is sent once per token the page sees.
  const sent = useRef<string | null>(null);

  const [, queryProbe] = useQuery((next) => {
    const token = next.get("token") ?? "";
    if (sent.current === token) return;
    sent.current = token;
    if (!token) {
      setOutcome({ state: "error", message: t("invalidLink") });
      return;
    }
    setOutcome({ state: "loading" });
    authApi
      .verifyEmail(token)
      .then((reply) => {
        if (sent.current !== token) return;
        if (reply?.ok === true) {
          setOutcome({ state: "success", email: typeof reply.email === "string" && reply.email ? reply.email : null });
        } else {
          setOutcome({ state: "error", message: t("genericFailure") });
        }
      })
      .catch((error: unknown) => {
        if (sent.current === token) setOutcome({ state: "error", failure: error });
      });
  });

  // Someone who verified while signed in goes on into the app, where a sign-in would have led them;
  // anyone else signs in first. A press before the session check has answered waits for it.
  useEffect(() => {
    if (!leaving || loading) return;
    if (!user) {
      router.push("/login");
      return;
    }
    let live = true;
    void resolvePostSignInDestination(null, onboardingApi.getStatus).then((destination) => {
      if (live) router.push(destination);
    });
    return () => {
      live = false;
    };
  }, [leaving, loading, user, router]);

  const backLink = (
    <Link href="/login" className="inline-flex items-center gap-1.5 text-sm font-medium text-muted transition hover:text-ink">
      <ArrowLeft className="h-4 w-4" aria-hidden />
      {t("backToLogin")}
    </Link>
  );

  return (
    <AuthShell showControls={false} top={backLink}>
      {queryProbe}
      <GlassCard className="text-center">
        {outcome.state === "loading" ? (
          <>
            <AuthBadge>
              <Spinner className="h-6 w-6" />
            </AuthBadge>
            <h1 className="text-xl font-semibold text-ink">{t("verifyingTitle")}</h1>
            <p className="mt-2 text-[15px] text-muted">{t("verifyingDescription")}</p>
          </>
        ) : null}
        {outcome.state === "success" ? (
          <>
            <AuthBadge tone="success">
              <CheckCircle2 className="h-7 w-7" aria-hidden />
            </AuthBadge>
            <h1 className="text-2xl font-semibold tracking-tight text-ink">{t("successTitle")}</h1>
            <p className="mt-2 text-[15px] text-muted">{t("successMessage")}</p>
            {outcome.email ? <p className="mt-1 text-sm text-muted">{t("emailLabel", { email: outcome.email })}</p> : null}
            <PrimaryButton className="mt-7" disabled={leaving} onClick={() => setLeaving(true)}>
              {t("startUsing")}
            </PrimaryButton>
          </>
        ) : null}
        {outcome.state === "error" ? (
          <>
            <AuthBadge tone="danger">
              <XCircle className="h-7 w-7" aria-hidden />
            </AuthBadge>
            <h1 className="text-2xl font-semibold tracking-tight text-ink">{t("errorTitle")}</h1>
            <p className="mt-2 text-[15px] text-muted">{"failure" in outcome ? failureMessage(outcome.failure, t, text) : outcome.message}</p>
            <SecondaryButton className="mt-7" onClick={() => router.push("/login")}>
              {t("backToLogin")}
            </SecondaryButton>
            <p className="mt-4 text-sm text-muted">
              {t("resendHintPrefix")}{" "}
              <Link href="/login" className="font-semibold text-brand-deep hover:underline">
                {t("resendHintLink")}
              </Link>{" "}
              {t("resendHintSuffix")}
            </p>
          </>
        ) : null}
      </GlassCard>
    </AuthShell>
  );
}
