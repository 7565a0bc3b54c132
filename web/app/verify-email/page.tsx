import { VerifyEmailView } from "@/components/auth/VerifyEmailView";

export default function Page() {
  return <VerifyEmailView />;
}
