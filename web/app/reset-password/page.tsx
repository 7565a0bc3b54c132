import { ResetPasswordView } from "@/components/auth/ResetPasswordView";

export default function Page() {
  return <ResetPasswordView />;
}
