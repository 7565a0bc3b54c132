// The password rules shared by registration and the reset page, checked in this order.
import { rawErrorText } from "@/lib/errors/error-text";
export type PasswordProblem = "mismatch" | "tooShort" | "missingLetter" | "missingDigit";

export function findPasswordProblem(password: string, confirmation: string): PasswordProblem | null {
  if (password !== confirmation) return "mismatch";
  if (password.length < 8) return "tooShort";
  if (!/[A-Za-z]/.test(password)) return "missingLetter";
  if (!/[0-9]/.test(password)) return "missingDigit";
  return null;
}

// The service's codes for the same rules.
export const PASSWORD_PROBLEM_BY_CODE: Readonly<Record<string, PasswordProblem>> = {
  password_too_short: "tooShort",
  password_missing_letter: "missingLetter",
  password_missing_digit: "missingDigit",
};

export function errorMessageOf(error: unknown): string {
  return rawErrorText(error, "");
}
