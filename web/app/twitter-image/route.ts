import { socialCardResponse } from "@/app/social-card";

export const dynamic = "force-static";

export function GET(): Promise<Response> {
  return socialCardResponse();
}
