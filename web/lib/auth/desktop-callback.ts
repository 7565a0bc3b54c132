import { clearPendingDesktopAuthFlow, getPendingDesktopAuthFlow } from "@/lib/auth/desktop-flow";
import { normalizeSafeReturnPath } from "@/lib/auth/return-path";
import {
  DEFAULT_FAILURE_PATH,
  THIRD_PARTY_AUTH_COMPLETE_PATH,
  THIRD_PARTY_AUTH_DESKTOP_FLOW_ID_QUERY_PARAM,
  THIRD_PARTY_AUTH_DESKTOP_GRANT_QUERY_PARAM,
  THIRD_PARTY_AUTH_ERROR_QUERY_PARAM,
  THIRD_PARTY_AUTH_FAILURE_PATH_QUERY_PARAM,
  THIRD_PARTY_AUTH_NEXT_QUERY_PARAM,
  THIRD_PARTY_AUTH_PROVIDER_QUERY_PARAM,
  appendThirdPartyAuthError,
  buildLoginFailurePath,
  isThirdPartyAuthProvider,
} from "@/lib/auth/third-party-links";

export const THIRD_PARTY_AUTH_DESKTOP_CALLBACK_URI = "larkspan://auth/desktop/callback";

// A link longer than any real callback is not one.
const MAX_CALLBACK_LENGTH = 8 * 1024;

type CallbackOptions = { now?: number; replace?: (path: string) => void };

// Acts on a desktop sign-in callback link and answers whether it has been acted on. The grant is only
// carried on to the completion page, which redeems it with the verifier stored for the flow.
export async function handleDesktopAuthCallbackUrl(url: string, options: CallbackOptions = {}): Promise<boolean> {
  const now = options.now ?? Date.now();
  const replaceLocation = options.replace ?? ((path: string) => window.location.replace(path));
  if (typeof url !== "string" || url.length > MAX_CALLBACK_LENGTH) return false;
  if (!url.startsWith(THIRD_PARTY_AUTH_DESKTOP_CALLBACK_URI)) return false;
  let query: URLSearchParams;
  try {
    query = new URL(url).searchParams;
  } catch {
    return false;
  }
  const flowId = query.get(THIRD_PARTY_AUTH_DESKTOP_FLOW_ID_QUERY_PARAM)?.trim() ?? "";
  if (!flowId) return false;
  const flow = getPendingDesktopAuthFlow(flowId, now);

  const named = query.get(THIRD_PARTY_AUTH_PROVIDER_QUERY_PARAM);
  const provider = isThirdPartyAuthProvider(named) ? named : (flow?.provider ?? null);
  const nextPath = normalizeSafeReturnPath(query.get(THIRD_PARTY_AUTH_NEXT_QUERY_PARAM)) ?? flow?.nextPath ?? null;
  const failurePath = normalizeSafeReturnPath(query.get(THIRD_PARTY_AUTH_FAILURE_PATH_QUERY_PARAM)) ?? flow?.failurePath ?? DEFAULT_FAILURE_PATH;
  const error = query.get(THIRD_PARTY_AUTH_ERROR_QUERY_PARAM)?.trim() ?? "";
  const grant = query.get(THIRD_PARTY_AUTH_DESKTOP_GRANT_QUERY_PARAM)?.trim() ?? "";

  if (provider === null) {
    clearPendingDesktopAuthFlow(flowId);
    replaceLocation(buildLoginFailurePath(nextPath));
    return true;
  }
  if (error || !grant) {
    clearPendingDesktopAuthFlow(flowId);
    replaceLocation(appendThirdPartyAuthError(failurePath, provider, error || "failed"));
    return true;
  }
  const complete = new URLSearchParams();
  if (nextPath !== null) complete.set(THIRD_PARTY_AUTH_NEXT_QUERY_PARAM, nextPath);
  complete.set(THIRD_PARTY_AUTH_DESKTOP_GRANT_QUERY_PARAM, grant);
  complete.set(THIRD_PARTY_AUTH_DESKTOP_FLOW_ID_QUERY_PARAM, flowId);
  complete.set(THIRD_PARTY_AUTH_PROVIDER_QUERY_PARAM, provider);
  complete.set(THIRD_PARTY_AUTH_FAILURE_PATH_QUERY_PARAM, failurePath);
  replaceLocation(`${THIRD_PARTY_AUTH_COMPLETE_PATH}?${complete.toString()}`);
  return true;
}
