// Opens a web address outside the main window: in the system browser through the shell's opener, or a
// new browsing context when the interface runs in a plain browser. Only web and mail addresses qualify.
import { invoke, isNativeShell } from "@/lib/native/bridge";

export function isExternalUrl(href: string): boolean {
  try {
    const url = new URL(href);
    return url.protocol === "https:" || url.protocol === "http:" || url.protocol === "mailto:";
  } catch {
    return false;
  }
}

export async function openExternalUrl(href: string): Promise<void> {
  if (!isExternalUrl(href)) throw new Error("unsupported_url");
  if (isNativeShell()) {
    await invoke("plugin:opener|open_url", { url: href });
    return;
  }
  window.open(href, "_blank", "noopener,noreferrer");
}
