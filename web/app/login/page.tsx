import { LoginView } from "@/components/auth/LoginView";

export default function Page() {
  return <LoginView />;
}
