// Where a page goes after a successful sign-in, given the safe return path (or null).
export async function resolvePostSignInDestination(
  returnPath: string | null,
  getOnboardingStatus: () => Promise<{ onboarding_completed?: unknown }>,
): Promise<string> {
  if (returnPath !== null && !returnPath.startsWith("/onboarding")) return returnPath;
  try {
    const status = await getOnboardingStatus();
    if (status?.onboarding_completed === true) return "/today";
    return returnPath ?? "/onboarding";
  } catch {
    return returnPath ?? "/today";
  }
}
