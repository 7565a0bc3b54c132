"use client";

import { ArrowLeft, CheckCircle2, LockKeyhole, XCircle } from "lucide-react";
import Link from "next/link";
import { useRouter } from "next/navigation";
import { useRef, useState } from "react";
import { AuthBadge, AuthShell } from "@/components/auth/AuthShell";
import { PasswordToggle } from "@/components/auth/PasswordToggle";
import { useQuery } from "@/components/auth/QueryProbe";
import { RESET_PROBLEM_TEXT, RESET_TEXT, resetFailure, validationFailureText } from "@/components/auth/reset-password-texts";
import { AdornedInput } from "@/components/ui/AdornedInput";
import { GlassCard } from "@/components/ui/GlassCard";
import { PrimaryButton } from "@/components/ui/PrimaryButton";
import { Spinner } from "@/components/ui/Spinner";
import { authApi } from "@/lib/api/endpoints";
import { errorMessageOf, findPasswordProblem } from "@/lib/auth/password-rules";
import { usePress } from "@/lib/requests/press";

type State = "validating" | "ready" | "submitting" | "success" | "error";

export function ResetPasswordView() {
  const router = useRouter();
  const [state, setState] = useState<State>("validating");
  const [errorText, setErrorText] = useState("");
  const [account, setAccount] = useState<string | null>(null);
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [showPasswords, setShowPasswords] = useState(false);
  const [formError, setFormError] = useState("");
  const validated = useRef<string | null>(null);

  // The link is checked on load and again whenever its token changes.
  const [query, queryProbe] = useQuery((next) => {
    const nextToken = next.get("token") ?? "";
    if (validated.current === nextToken) return;
    validated.current = nextToken;
    const fail = (text: string) => {
      setState("error");
      setErrorText(text);
    };
    if (!nextToken) {
      fail(RESET_TEXT.invalidLink);
      return;
    }
    setState("validating");
    authApi
      .validateResetToken(nextToken)
      .then((reply) => {
        if (validated.current !== nextToken) return;
        if (reply?.ok === true) {
          setAccount(typeof reply.email === "string" && reply.email ? reply.email : null);
          setState("ready");
        } else {
          fail(RESET_TEXT.invalidLinkReapply);
        }
      })
      .catch((error: unknown) => {
        if (validated.current === nextToken) fail(validationFailureText(errorMessageOf(error)));
      });
  });
  const token = query?.get("token") ?? "";

  // One reset per press: a double-click or two Enters while the first is answered send nothing more.
  const reset = usePress(async () => {
    setFormError("");
    const problem = findPasswordProblem(password, confirmation);
    if (problem) {
      setFormError(RESET_PROBLEM_TEXT[problem]);
      return;
    }
    if (!token) {
      setFormError(RESET_TEXT.invalidLink);
      return;
    }
    setState("submitting");
    try {
      const reply = (await authApi.resetPassword(token, password)) as { ok?: unknown } | null;
      if (reply?.ok === true) {
        setState("success");
      } else {
        setState("ready");
        setFormError(RESET_TEXT.resetFailed);
      }
    } catch (error) {
      const outcome = resetFailure(errorMessageOf(error));
      setState(outcome.state);
      if (outcome.state === "error") setErrorText(outcome.text);
      else setFormError(outcome.text);
    }
  });

  const backLink = (
    <Link href="/login" className="inline-flex items-center gap-1.5 text-sm font-medium text-muted transition hover:text-ink">
      <ArrowLeft className="h-4 w-4" aria-hidden />
      {RESET_TEXT.backToLogin}
    </Link>
  );

  const submitting = state === "submitting";
  const type = showPasswords ? "text" : "password";

  return (
    <div lang="zh-CN">
      <AuthShell showControls={false} top={backLink}>
        {queryProbe}
        {state === "validating" ? (
          <GlassCard className="text-center">
            <AuthBadge>
              <Spinner className="h-6 w-6" />
            </AuthBadge>
            <h1 className="text-xl font-semibold text-ink">{RESET_TEXT.validatingTitle}</h1>
            <p className="mt-2 text-[15px] text-muted">{RESET_TEXT.validatingText}</p>
          </GlassCard>
        ) : null}

        {state === "ready" || submitting ? (
          <GlassCard>
            <AuthBadge>
              <LockKeyhole className="h-7 w-7" aria-hidden />
            </AuthBadge>
            <h1 className="text-center text-2xl font-semibold tracking-tight text-ink">{RESET_TEXT.formTitle}</h1>
            {account ? (
              <p className="mt-2 text-center text-sm text-muted">
                {RESET_TEXT.accountPrefix}
                {account}
              </p>
            ) : null}
            <form className="mt-7 grid gap-4" {...reset.form()}>
              <div className="grid gap-1.5">
                <label htmlFor="reset-password" className="text-sm font-medium text-ink">
                  {RESET_TEXT.newPassword}
                </label>
                <AdornedInput
                  id="reset-password"
                  type={type}
                  required
                  disabled={submitting}
                  autoComplete="new-password"
                  placeholder={RESET_TEXT.newPasswordPlaceholder}
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                  rightAdornment={
                    <PasswordToggle
                      shown={showPasswords}
                      onToggle={() => setShowPasswords((v) => !v)}
                      showLabel={RESET_TEXT.showPasswords}
                      hideLabel={RESET_TEXT.hidePasswords}
                    />
                  }
                />
              </div>
              <div className="grid gap-1.5">
                <label htmlFor="reset-confirmation" className="text-sm font-medium text-ink">
                  {RESET_TEXT.confirmPassword}
                </label>
                <AdornedInput
                  id="reset-confirmation"
                  type={type}
                  required
                  disabled={submitting}
                  autoComplete="new-password"
                  placeholder={RESET_TEXT.confirmPlaceholder}
                  value={confirmation}
                  onChange={(e) => setConfirmation(e.target.value)}
                />
              </div>
              {formError ? (
                <div role="alert" className="rounded-xl border border-danger/30 bg-danger/10 px-4 py-3 text-sm text-danger">
                  {formError}
                </div>
              ) : null}
              <PrimaryButton {...reset.submit()} className="mt-1">
                {submitting ? <Spinner /> : null}
                {submitting ? RESET_TEXT.submitting : RESET_TEXT.submit}
              </PrimaryButton>
            </form>
            <p className="mt-4 text-center text-xs text-muted">{RESET_TEXT.requirements}</p>
          </GlassCard>
        ) : null}

        {state === "success" ? (
          <GlassCard className="text-center">
            <AuthBadge tone="success">
              <CheckCircle2 className="h-7 w-7" aria-hidden />
            </AuthBadge>
            <h1 className="text-2xl font-semibold tracking-tight text-ink">{RESET_TEXT.successTitle}</h1>
            <p className="mt-2 text-[15px] text-muted">{RESET_TEXT.successText}</p>
            <PrimaryButton className="mt-7" onClick={() => router.push("/login")}>
              {RESET_TEXT.backToLogin}
            </PrimaryButton>
          </GlassCard>
        ) : null}

        {state === "error" ? (
          <GlassCard className="text-center">
            <AuthBadge tone="danger">
              <XCircle className="h-7 w-7" aria-hidden />
            </AuthBadge>
            <h1 className="text-2xl font-semibold tracking-tight text-ink">{RESET_TEXT.errorTitle}</h1>
            <p className="mt-2 text-[15px] text-muted">{errorText}</p>
            <div className="mt-7 grid gap-3">
              <PrimaryButton onClick={() => router.push("/forgot-password")}>{RESET_TEXT.reapply}</PrimaryButton>
              <Link href="/login" className="text-sm font-semibold text-brand-deep hover:underline">
                {RESET_TEXT.backToLogin}
              </Link>
            </div>
          </GlassCard>
        ) : null}
      </AuthShell>
    </div>
  );
}
