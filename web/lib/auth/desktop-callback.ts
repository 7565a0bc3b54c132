export const THIRD_PARTY_AUTH_DESKTOP_CALLBACK_URI = "larkspan://auth/desktop/callback";

// Acts on a desktop sign-in callback link and answers whether it has been acted on. The redemption of
// desktop sign-ins comes with the system-browser flow; until it lands no link is acted on.
export async function handleDesktopAuthCallbackUrl(url: string): Promise<boolean> {
  void url;
  return false;
}
