import type { PasswordProblem } from "@/lib/auth/password-rules";
import { PASSWORD_PROBLEM_BY_CODE } from "@/lib/auth/password-rules";

// The reset page speaks Chinese whatever the interface locale.
export const RESET_TEXT = {
  backToLogin: "返回登录",
  invalidLink: "重置链接无效",
  invalidLinkReapply: "重置链接无效，请重新申请",
  expired: "重置链接已过期，请重新申请",
  used: "此链接已被使用",
  validateFailed: "验证失败，请稍后重试",
  validatingTitle: "验证中...",
  validatingText: "请稍候，正在验证重置链接",
  formTitle: "设置新密码",
  accountPrefix: "账号：",
  newPassword: "新密码",
  newPasswordPlaceholder: "至少8位，含字母和数字",
  confirmPassword: "确认新密码",
  confirmPlaceholder: "再次输入新密码",
  submit: "重置密码",
  submitting: "重置中...",
  requirements: "密码要求：至少8位，包含字母和数字",
  resetFailed: "重置失败，请稍后重试",
  successTitle: "密码重置成功！",
  successText: "您可以使用新密码登录了",
  errorTitle: "无法重置密码",
  reapply: "重新申请",
  showPasswords: "显示密码",
  hidePasswords: "隐藏密码",
} as const;

export const RESET_PROBLEM_TEXT: Record<PasswordProblem, string> = {
  mismatch: "两次输入的密码不一致",
  tooShort: "密码至少需要 8 个字符",
  missingLetter: "密码需要至少包含 1 个字母",
  missingDigit: "密码需要至少包含 1 个数字",
};

// Text of the error view when the link does not validate.
export function validationFailureText(message: string): string {
  if (message === "token_expired") return RESET_TEXT.expired;
  if (message === "token_already_used") return RESET_TEXT.used;
  if (message === "invalid_token") return RESET_TEXT.invalidLink;
  return message || RESET_TEXT.validateFailed;
}

export type ResetFailure = { state: "error" | "ready"; text: string };

// Where a refused reset leaves the page: a dead link ends in the error view, anything else keeps the form.
export function resetFailure(message: string): ResetFailure {
  if (message === "token_expired") return { state: "error", text: RESET_TEXT.expired };
  if (message === "token_already_used") return { state: "error", text: RESET_TEXT.used };
  const problem = PASSWORD_PROBLEM_BY_CODE[message];
  if (problem) return { state: "ready", text: RESET_PROBLEM_TEXT[problem] };
  return { state: "ready", text: message || RESET_TEXT.resetFailed };
}
