"use client";

import { createContext, type ReactNode, useCallback, useContext, useEffect, useMemo, useState } from "react";
import { authApi, settingsApi } from "@/lib/api/endpoints";
import type { AuthUser, PhoneAuthChallenge, RegisterResult } from "@/lib/api/records";
import { clearPreAuthLocaleSelection, getPreAuthLocaleSelection, restorePreAuthLocaleSelection } from "@/lib/locale/pre-auth";
import { useRequests } from "@/lib/requests/hooks";
import { PREFERENCES_KEY } from "@/lib/requests/keys";

const SESSION_KEY = "session";

export type { AuthUser };

export type AuthContextValue = {
  user: AuthUser | null;
  loading: boolean;
  login: (identifier: string, password: string) => Promise<void>;
  requestPhoneAuthCode: (phoneNumber: string, inviteCode?: string) => Promise<PhoneAuthChallenge>;
  authenticateWithPhone: (challengeId: string, phoneNumber: string, code: string, displayName: string, inviteCode?: string) => Promise<void>;
  requestPhoneLoginCode: (phoneNumber: string) => Promise<PhoneAuthChallenge>;
  loginWithPhone: (challengeId: string, phoneNumber: string, code: string) => Promise<void>;
  completeDesktopAuth: (grant: string, codeVerifier: string) => Promise<void>;
  register: (email: string, password: string, displayName: string, inviteCode?: string) => Promise<RegisterResult>;
  requestPhoneRegisterCode: (phoneNumber: string, inviteCode?: string) => Promise<PhoneAuthChallenge>;
  registerWithPhone: (challengeId: string, phoneNumber: string, code: string, displayName: string, inviteCode?: string) => Promise<RegisterResult>;
  logout: () => Promise<void>;
  refreshUser: () => Promise<void>;
};

const emptyChallenge: PhoneAuthChallenge = { challenge_id: "", expires_in_seconds: 0, resend_after_seconds: 0 };
const emptyRegister: RegisterResult = { user: null, email_verification_sent: false, email_verification_required: false };
const nothing = async () => undefined;

const signedOutValue: AuthContextValue = {
  user: null,
  loading: true,
  login: nothing,
  requestPhoneAuthCode: async () => emptyChallenge,
  authenticateWithPhone: nothing,
  requestPhoneLoginCode: async () => emptyChallenge,
  loginWithPhone: nothing,
  completeDesktopAuth: nothing,
  register: async () => emptyRegister,
  requestPhoneRegisterCode: async () => emptyChallenge,
  registerWithPhone: async () => emptyRegister,
  logout: nothing,
  refreshUser: nothing,
};

const AuthContext = createContext<AuthContextValue | null>(null);

// An empty invite code is sent as no invite code at all.
const invite = (code?: string) => (code ? code : undefined);

export function AuthProvider({ children }: { children: ReactNode }) {
  const [user, setUserState] = useState<AuthUser | null>(null);
  const [loading, setLoading] = useState(true);
  // A session check applies its answer only if nothing changed the user meanwhile: a sign-in or sign-out
  // calls off the check under way, and a newer check the older one.
  const requests = useRequests();

  const setUser = useCallback(
    (next: AuthUser | null) => {
      requests.cancel(SESSION_KEY);
      setUserState(next);
      setLoading(false);
    },
    [requests],
  );

  const refreshUser = useCallback(async () => {
    const outcome = await requests.load(SESSION_KEY, (signal) => authApi.me({ signal }));
    if (outcome.status === "cancelled") return;
    setUserState(outcome.status === "ok" ? outcome.value : null);
    setLoading(false);
  }, [requests]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the check sets state only once its reply is in
    void refreshUser();
  }, [refreshUser]);

  // The language chosen before sign-in becomes the account's preference once someone signs in. It is
  // taken as it is sent: a page left before the reply (a reload, a quit) would otherwise leave it to be
  // sent again to whoever signs in next, over the language that account has. A failure puts it back.
  // It takes its turn with the pages' own preference writes and loads, so a page never shows the
  // language from before it, nor has a later choice overtaken by it.
  useEffect(() => {
    if (!user) return;
    const chosen = getPreAuthLocaleSelection();
    if (!chosen) return;
    clearPreAuthLocaleSelection();
    void requests
      .write(PREFERENCES_KEY, (signal) => settingsApi.updatePreferences({ ui_locale: chosen, content_locale: chosen }, { signal }))
      .then((outcome) => {
        if (outcome.status !== "error") return;
        restorePreAuthLocaleSelection(chosen);
        console.error("Failed to sync pre-auth locale after authentication:", outcome.error);
      });
  }, [user, requests]);

  const value = useMemo<AuthContextValue>(
    () => ({
      user,
      loading,
      login: async (identifier, password) => {
        setUser(await authApi.login({ identifier, password }));
      },
      requestPhoneAuthCode: (phoneNumber, inviteCode) => authApi.requestPhoneAuthCode({ phone_number: phoneNumber, invite_code: invite(inviteCode) }),
      authenticateWithPhone: async (challengeId, phoneNumber, code, displayName, inviteCode) => {
        setUser(
          await authApi.verifyPhoneAuth({
            challenge_id: challengeId,
            phone_number: phoneNumber,
            verification_code: code,
            display_name: displayName,
            invite_code: invite(inviteCode),
          }),
        );
      },
      requestPhoneLoginCode: (phoneNumber) => authApi.requestPhoneLoginCode({ phone_number: phoneNumber }),
      loginWithPhone: async (challengeId, phoneNumber, code) => {
        setUser(await authApi.verifyPhoneLogin({ challenge_id: challengeId, phone_number: phoneNumber, verification_code: code }));
      },
      completeDesktopAuth: async (grant, codeVerifier) => {
        setUser(await authApi.redeemDesktopSession({ grant, codeVerifier }));
      },
      register: async (email, password, displayName, inviteCode) => {
        const result = await authApi.register({
          email,
          password,
          display_name: displayName,
          invite_code: invite(inviteCode),
        });
        setUser(result.user);
        return result;
      },
      requestPhoneRegisterCode: (phoneNumber, inviteCode) => authApi.requestPhoneRegisterCode({ phone_number: phoneNumber, invite_code: invite(inviteCode) }),
      registerWithPhone: async (challengeId, phoneNumber, code, displayName, inviteCode) => {
        const result = await authApi.verifyPhoneRegister({
          challenge_id: challengeId,
          phone_number: phoneNumber,
          verification_code: code,
          display_name: displayName,
          invite_code: invite(inviteCode),
        });
        setUser(result.user);
        return result;
      },
      logout: async () => {
        await authApi.logout();
        setUser(null);
      },
      refreshUser,
    }),
    [user, loading, setUser, refreshUser],
  );

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthContextValue {
  return useContext(AuthContext) ?? signedOutValue;
}
