import { WelcomeView } from "@/components/static/WelcomeView";

export default function WelcomePage() {
  return <WelcomeView />;
}
