import { invoke } from "@/lib/native/bridge";

// Tells the native side the interface locale, so the tray menu follows it.
export function setNativeShellLocale(locale: string): Promise<unknown> {
  return invoke("set_shell_locale", { locale });
}
