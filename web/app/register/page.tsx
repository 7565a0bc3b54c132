import { RegisterView } from "@/components/auth/RegisterView";

export default function Page() {
  return <RegisterView />;
}
