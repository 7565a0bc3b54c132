"use client";

import { ArrowLeft, CheckCircle2, Mail } from "lucide-react";
import { useTranslations } from "next-intl";
import Link from "next/link";
import { useRouter } from "next/navigation";
import { useState } from "react";
import { AuthBadge, AuthShell } from "@/components/auth/AuthShell";
import { useKeptTyping } from "@/components/auth/kept-typing";
import { GlassCard } from "@/components/ui/GlassCard";
import { GlassInput } from "@/components/ui/GlassInput";
import { PrimaryButton, SecondaryButton } from "@/components/ui/PrimaryButton";
import { Spinner } from "@/components/ui/Spinner";
import { toast } from "@/components/ui/toast-store";
import { authApi } from "@/lib/api/endpoints";
import { errorMessageOf } from "@/lib/auth/password-rules";
import { errorText } from "@/lib/errors/error-text";
import { usePress } from "@/lib/requests/press";

export function ForgotPasswordView() {
  const t = useTranslations("AuthForgotPassword");
  const router = useRouter();
  const [email, setEmail] = useState("");
  const emailField = useKeptTyping(setEmail);
  const [sent, setSent] = useState(false);
  const [message, setMessage] = useState("");

  // One submission per press: a double-click or two Enters while the first is answered send nothing more.
  const submitting = usePress(async () => {
    try {
      await authApi.forgotPassword(email);
      setMessage(t("success.sentMessage"));
      setSent(true);
    } catch (error) {
      const code = errorMessageOf(error);
      // too_many_requests: the service's hourly limit of mails to one address (429).
      toast({
        variant: "destructive",
        title: t("errorTitle"),
        description: code === "too_many_requests" ? t("tooManyRequests") : errorText(error, t("errorDescription")),
      });
    }
  });

  const backLink = (
    <Link href="/login" className="inline-flex items-center gap-1.5 text-sm font-medium text-muted transition hover:text-ink">
      <ArrowLeft className="h-4 w-4" aria-hidden />
      {t("backToLogin")}
    </Link>
  );

  return (
    <AuthShell top={backLink}>
      {sent ? (
        <GlassCard className="text-center">
          <AuthBadge tone="success">
            <CheckCircle2 className="h-7 w-7" aria-hidden />
          </AuthBadge>
          <h1 className="text-2xl font-semibold tracking-tight text-ink">{t("success.title")}</h1>
          <p className="mt-3 text-[15px] leading-relaxed text-muted">{message}</p>
          <div className="mt-7 grid gap-3">
            <PrimaryButton onClick={() => router.push("/login")}>{t("success.backToLogin")}</PrimaryButton>
            <SecondaryButton
              onClick={() => {
                setEmail("");
                setSent(false);
              }}
            >
              {t("success.tryAnother")}
            </SecondaryButton>
          </div>
        </GlassCard>
      ) : (
        <GlassCard>
          <AuthBadge>
            <Mail className="h-7 w-7" aria-hidden />
          </AuthBadge>
          <h1 className="text-center text-2xl font-semibold tracking-tight text-ink">{t("title")}</h1>
          <p className="mt-2 text-center text-[15px] text-muted">{t("subtitle")}</p>
          <form className="mt-7 grid gap-5" {...submitting.form()}>
            <GlassInput
              label={t("emailLabel")}
              type="email"
              required
              autoComplete="email"
              placeholder={t("emailPlaceholder")}
              ref={emailField}
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
            <PrimaryButton {...submitting.submit()}>
              {submitting.pending ? <Spinner /> : null}
              {submitting.pending ? t("submitLoading") : t("submit")}
            </PrimaryButton>
          </form>
        </GlassCard>
      )}
    </AuthShell>
  );
}
