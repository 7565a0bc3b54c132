"use client";

import { useTranslations } from "next-intl";
import Link from "next/link";
import { useRouter } from "next/navigation";
import { useState } from "react";
import { AuthShell } from "@/components/auth/AuthShell";
import { useKeptTyping } from "@/components/auth/kept-typing";
import { useQuery } from "@/components/auth/QueryProbe";
import { Divider, ProviderSignIn, useProviderFailureText } from "@/components/auth/ProviderButtons";
import { BrandLogo } from "@/components/ui/BrandLogo";
import { GlassCard } from "@/components/ui/GlassCard";
import { inputClassName } from "@/components/ui/GlassInput";
import { PrimaryButton } from "@/components/ui/PrimaryButton";
import { Spinner } from "@/components/ui/Spinner";
import { toast } from "@/components/ui/toast-store";
import { onboardingApi } from "@/lib/api/endpoints";
import { useAuth } from "@/lib/auth/AuthProvider";
import { loginErrorKey } from "@/lib/auth/error-keys";
import { errorMessageOf } from "@/lib/auth/password-rules";
import { resolvePostSignInDestination } from "@/lib/auth/post-sign-in";
import { normalizeSafeReturnPath } from "@/lib/auth/return-path";
import { buildLoginFailurePath } from "@/lib/auth/third-party-links";
import { usePress } from "@/lib/requests/press";

// Keyboard order differs from reading order: the form first, then the theme switch, then the providers.
const TAB = { email: 1, password: 2, forgot: 3, submit: 4, theme: 5, apple: 6, google: 7, signup: 8 } as const;

export function LoginView() {
  const t = useTranslations("AuthLogin");
  const providerFailure = useProviderFailureText();
  const router = useRouter();
  // A provider sign-in error in the query is shown once; the route then drops it.
  const [query, queryProbe] = useQuery((next) => {
    const failure = providerFailure.read(next);
    if (failure === null) return;
    toast({ variant: "destructive", title: providerFailure.title(), description: failure });
    router.replace(buildLoginFailurePath(normalizeSafeReturnPath(next.get("next"))));
  });
  const { login } = useAuth();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const emailField = useKeptTyping(setEmail);
  const passwordField = useKeptTyping(setPassword);

  const returnPath = normalizeSafeReturnPath(query?.get("next"));
  const registerHref = returnPath === null ? "/register" : `/register?next=${encodeURIComponent(returnPath)}`;

  // One submission per press: a double-click or two Enters while the first is answered send nothing more.
  const submitting = usePress(async () => {
    try {
      await login(email, password);
      router.replace(await resolvePostSignInDestination(returnPath, onboardingApi.getStatus));
    } catch (error) {
      toast({ variant: "destructive", title: t("errors.title"), description: t(loginErrorKey(errorMessageOf(error))) });
    }
  });

  const providerOptions = { nextPath: returnPath, failurePath: buildLoginFailurePath(returnPath) };

  return (
    <AuthShell themeToggleTabIndex={TAB.theme}>
      {queryProbe}
      <GlassCard>
        <div className="mb-7 flex flex-col items-center text-center">
          <BrandLogo size="md" />
          <h1 className="mt-5 text-2xl font-semibold tracking-tight text-ink">{t("title")}</h1>
        </div>
        <ProviderSignIn
          appleLabel={t("appleButton")}
          googleLabel={t("googleButton")}
          options={providerOptions}
          tabIndex={{ apple: TAB.apple, google: TAB.google }}
        />
        <Divider label={t("divider")} />
        <form className="grid gap-4" {...submitting.form()}>
          <div className="grid gap-1.5">
            <label htmlFor="login-email" className="text-sm font-medium text-ink">
              {t("emailLabel")}
            </label>
            <input
              ref={emailField}
              id="login-email"
              type="email"
              required
              autoComplete="email"
              placeholder={t("emailPlaceholder")}
              tabIndex={TAB.email}
              value={email}
              onChange={(e) => setEmail(e.target.value)}
              className={inputClassName}
            />
          </div>
          <div className="grid gap-1.5">
            <div className="flex items-center justify-between">
              <label htmlFor="login-password" className="text-sm font-medium text-ink">
                {t("passwordLabel")}
              </label>
              <Link href="/forgot-password" tabIndex={TAB.forgot} className="text-sm font-medium text-brand-deep hover:underline">
                {t("forgotPassword")}
              </Link>
            </div>
            <input
              ref={passwordField}
              id="login-password"
              type="password"
              required
              autoComplete="current-password"
              tabIndex={TAB.password}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              className={inputClassName}
            />
          </div>
          <PrimaryButton {...submitting.submit()} tabIndex={TAB.submit} className="mt-2">
            {submitting.pending ? <Spinner /> : null}
            {submitting.pending ? t("submitLoading") : t("submit")}
          </PrimaryButton>
        </form>
      </GlassCard>
      <p className="mt-6 text-center text-sm text-muted">
        {t("signupPrompt")}{" "}
        <Link href={registerHref} tabIndex={TAB.signup} className="font-semibold text-brand-deep hover:underline">
          {t("signupLink")}
        </Link>
      </p>
    </AuthShell>
  );
}
