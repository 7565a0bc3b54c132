import { CrisisPage } from "@/components/crisis/CrisisPage";

export default function Page() {
  return <CrisisPage />;
}
