// The service's sign-in codes that the pages have a text for; anything else gets the fallback text.
// Codes of the invite and phone-code steps, which signing in and registering share.
const INVITE_AND_PHONE_CODES = [
  "invite_required",
  "invalid_invite_code",
  "invalid_phone_number",
  "verification_code_invalid",
  "verification_code_expired",
  "verification_code_used",
  "verification_code_attempts_exhausted",
  "sms_code_requested_too_frequently",
  "phone_auth_not_configured",
  "sms_send_failed",
];

// too_many_attempts: wrong passwords past the service's limit (429, with Retry-After).
const LOGIN_CODES = new Set(["phoneChallengeMissing", "phone_not_registered", "too_many_attempts", ...INVITE_AND_PHONE_CODES]);

// invalid_email: an address the service cannot make one that signs in (422).
const REGISTER_CODES = new Set([
  "email_already_exists",
  "invalid_email",
  "phone_already_exists",
  "password_too_short",
  "password_missing_letter",
  "password_missing_digit",
  "challengeMissing",
  ...INVITE_AND_PHONE_CODES,
]);

// Keys under AuthLogin.
export function loginErrorKey(message: string): string {
  if (message === "invalid_credentials") return "errors.invalidCredentials";
  return LOGIN_CODES.has(message) ? `errors.${message}` : "errors.fallback";
}

// Keys under AuthRegister.
export function registerErrorKey(message: string): string {
  return REGISTER_CODES.has(message) ? `errors.${message}` : "errors.fallback";
}
