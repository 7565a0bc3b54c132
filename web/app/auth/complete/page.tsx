import { AuthCompletePage } from "@/components/auth/AuthCompletePage";

export default function Page() {
  return <AuthCompletePage />;
}
