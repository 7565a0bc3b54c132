import { HomeView } from "@/components/auth/HomeView";

export default function HomePage() {
  return <HomeView />;
}
