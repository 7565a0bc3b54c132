import { ForgotPasswordView } from "@/components/auth/ForgotPasswordView";

export default function Page() {
  return <ForgotPasswordView />;
}
