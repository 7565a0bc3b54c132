import type { AuthUser, NativeAuthProviders, PhoneAuthChallenge, RegisterResult } from "@/lib/api/records";

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

// Sign-in replies either wrap the user in "user" or are the user.
export function unwrapAuthUser(reply: unknown): AuthUser {
  if (isObject(reply) && isObject(reply.user)) return reply.user as AuthUser;
  return reply as AuthUser;
}

export function validateRegisterResult(reply: unknown): RegisterResult {
  if (!isObject(reply) || !("user" in reply) || !("email_verification_sent" in reply) || !("email_verification_required" in reply)) {
    throw new Error("Invalid register response");
  }
  return {
    user: isObject(reply.user) ? (reply.user as AuthUser) : null,
    email_verification_sent: Boolean(reply.email_verification_sent),
    email_verification_required: Boolean(reply.email_verification_required),
  };
}

export function validatePhoneAuthChallenge(reply: unknown): PhoneAuthChallenge {
  if (!isObject(reply) || !("challenge_id" in reply) || !("expires_in_seconds" in reply) || !("resend_after_seconds" in reply)) {
    throw new Error("Invalid phone auth challenge response");
  }
  return {
    challenge_id: String(reply.challenge_id),
    expires_in_seconds: Number(reply.expires_in_seconds),
    resend_after_seconds: Number(reply.resend_after_seconds),
  };
}

export function validateNativeAuthProviders(reply: unknown): NativeAuthProviders {
  if (!isObject(reply)) throw new Error("Invalid native auth providers response");
  const apple = isObject(reply.apple) ? reply.apple : {};
  const google = isObject(reply.google) ? reply.google : {};
  return {
    apple: { enabled: Boolean(apple.enabled) },
    google: {
      enabled: Boolean(google.enabled),
      serverClientId: typeof google.server_client_id === "string" ? google.server_client_id : null,
    },
  };
}
