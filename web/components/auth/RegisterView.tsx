"use client";

import { CheckCircle2 } from "lucide-react";
import { useTranslations } from "next-intl";
import Link from "next/link";
import { useRouter } from "next/navigation";
import { useState } from "react";
import { AuthBadge, AuthShell } from "@/components/auth/AuthShell";
import { PasswordToggle } from "@/components/auth/PasswordToggle";
import { useKeptTyping } from "@/components/auth/kept-typing";
import { useQuery } from "@/components/auth/QueryProbe";
import { Divider, ProviderSignIn, useProviderFailureText } from "@/components/auth/ProviderButtons";
import { AdornedInput } from "@/components/ui/AdornedInput";
import { BrandLogo } from "@/components/ui/BrandLogo";
import { GlassCard } from "@/components/ui/GlassCard";
import { inputClassName } from "@/components/ui/GlassInput";
import { PrimaryButton } from "@/components/ui/PrimaryButton";
import { Spinner } from "@/components/ui/Spinner";
import { useAuth } from "@/lib/auth/AuthProvider";
import { registerErrorKey } from "@/lib/auth/error-keys";
import { errorMessageOf, findPasswordProblem, type PasswordProblem } from "@/lib/auth/password-rules";
import { normalizeSafeReturnPath } from "@/lib/auth/return-path";
import { buildLoginFailurePath, buildRegisterFailurePath } from "@/lib/auth/third-party-links";
import { usePress } from "@/lib/requests/press";

const PROBLEM_KEYS: Record<PasswordProblem, string> = {
  mismatch: "errors.passwordMismatch",
  tooShort: "errors.passwordTooShort",
  missingLetter: "errors.passwordMissingLetter",
  missingDigit: "errors.passwordMissingDigit",
};

type Success = { email: string; verificationRequired: boolean };

export function RegisterView() {
  const t = useTranslations("AuthRegister");
  const providerFailure = useProviderFailureText();
  const router = useRouter();
  const [displayName, setDisplayName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const displayNameField = useKeptTyping(setDisplayName);
  const emailField = useKeptTyping(setEmail);
  const passwordField = useKeptTyping(setPassword);
  const confirmationField = useKeptTyping(setConfirmation);
  const [showPasswords, setShowPasswords] = useState(false);
  const [error, setError] = useState("");
  const [success, setSuccess] = useState<Success | null>(null);
  // A provider sign-in error in the query goes to the error box; the route then drops it.
  const [query, queryProbe] = useQuery((next) => {
    const failure = providerFailure.read(next);
    if (failure === null) return;
    setError(failure);
    router.replace(buildRegisterFailurePath(normalizeSafeReturnPath(next.get("next"))));
  });
  const { register } = useAuth();

  const returnPath = normalizeSafeReturnPath(query?.get("next"));
  const loginHref = buildLoginFailurePath(returnPath);
  const afterSignUp = returnPath ?? "/onboarding";

  // One submission per press: a double-click or two Enters while the first is answered send nothing more.
  const submitting = usePress(async () => {
    setError("");
    const problem = findPasswordProblem(password, confirmation);
    if (problem) {
      setError(t(PROBLEM_KEYS[problem]));
      return;
    }
    try {
      const result = await register(email, password, displayName);
      if (result.email_verification_sent) {
        setSuccess({ email, verificationRequired: result.email_verification_required });
      } else {
        router.replace(afterSignUp);
      }
    } catch (failure) {
      setError(t(registerErrorKey(errorMessageOf(failure))));
    }
  });

  if (success) {
    return (
      <AuthShell>
        <GlassCard className="text-center">
          <AuthBadge tone="success">
            <CheckCircle2 className="h-7 w-7" aria-hidden />
          </AuthBadge>
          <h1 className="text-2xl font-semibold tracking-tight text-ink">{t("success.title")}</h1>
          <p className="mt-3 text-[15px] leading-relaxed text-ink/90">
            {`${t("success.description", { email: success.email })} ${
              success.verificationRequired ? t("success.requiredNotice") : t("success.optionalNotice")
            }`}
          </p>
          <p className="mt-3 text-sm text-muted">{t("success.tip")}</p>
          <div className="mt-7 grid gap-3">
            {success.verificationRequired ? null : <PrimaryButton onClick={() => router.replace(afterSignUp)}>{t("success.continue")}</PrimaryButton>}
            <Link href={loginHref} className="text-sm font-semibold text-brand-deep hover:underline">
              {t("success.backToLogin")}
            </Link>
          </div>
        </GlassCard>
      </AuthShell>
    );
  }

  const providerOptions = { nextPath: returnPath, failurePath: buildRegisterFailurePath(returnPath) };
  const passwordType = showPasswords ? "text" : "password";

  return (
    <AuthShell>
      {queryProbe}
      <GlassCard>
        <div className="mb-7 flex flex-col items-center text-center">
          <BrandLogo size="md" />
          <p className="mt-4 text-[15px] text-muted">{t("subtitle")}</p>
        </div>
        <ProviderSignIn appleLabel={t("appleButton")} googleLabel={t("googleButton")} options={providerOptions} />
        <Divider label={t("divider")} />
        <form className="grid gap-3.5" {...submitting.form()}>
          {error ? (
            <div role="alert" className="rounded-xl border border-danger/30 bg-danger/10 px-4 py-3 text-sm text-danger">
              {error}
            </div>
          ) : null}
          <input
            type="text"
            required
            autoComplete="nickname"
            aria-label={t("displayNamePlaceholder")}
            placeholder={t("displayNamePlaceholder")}
            ref={displayNameField}
            value={displayName}
            onChange={(e) => setDisplayName(e.target.value)}
            className={inputClassName}
          />
          <input
            type="email"
            required
            autoComplete="email"
            aria-label={t("emailPlaceholder")}
            placeholder={t("emailPlaceholder")}
            ref={emailField}
            value={email}
            onChange={(e) => setEmail(e.target.value)}
            className={inputClassName}
          />
          <AdornedInput
            type={passwordType}
            required
            minLength={8}
            autoComplete="new-password"
            aria-label={t("passwordPlaceholder")}
            placeholder={t("passwordPlaceholder")}
            ref={passwordField}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            rightAdornment={
              <PasswordToggle
                shown={showPasswords}
                onToggle={() => setShowPasswords((v) => !v)}
                showLabel={t("showPasswords")}
                hideLabel={t("hidePasswords")}
              />
            }
          />
          <input
            type={passwordType}
            required
            autoComplete="new-password"
            aria-label={t("confirmPasswordPlaceholder")}
            placeholder={t("confirmPasswordPlaceholder")}
            ref={confirmationField}
            value={confirmation}
            onChange={(e) => setConfirmation(e.target.value)}
            className={inputClassName}
          />
          <PrimaryButton {...submitting.submit()} className="mt-2">
            {submitting.pending ? <Spinner /> : null}
            {submitting.pending ? t("submitLoading") : t("submit")}
          </PrimaryButton>
        </form>
      </GlassCard>
      <p className="mt-6 text-center text-sm text-muted">
        {t("loginPrompt")}{" "}
        <Link href={loginHref} className="font-semibold text-brand-deep hover:underline">
          {t("loginLink")}
        </Link>
      </p>
      <p className="mt-3 text-center text-xs leading-relaxed text-muted">
        {t("termsPrefix")}{" "}
        <Link href="/terms" className="underline decoration-line underline-offset-2 hover:text-ink">
          {t("terms")}
        </Link>{" "}
        {t("termsJoiner")}{" "}
        <Link href="/privacy" className="underline decoration-line underline-offset-2 hover:text-ink">
          {t("privacy")}
        </Link>
      </p>
    </AuthShell>
  );
}
