import { CompanionPage } from "@/components/companion/CompanionPage";

export default function Page() {
  return <CompanionPage />;
}
