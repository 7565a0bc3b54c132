import { CompanionWorkspacePage } from "@/components/companion/CompanionWorkspacePage";

export default function Page() {
  return <CompanionWorkspacePage />;
}
