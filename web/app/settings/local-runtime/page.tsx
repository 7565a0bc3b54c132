import { LocalRuntimePage } from "@/components/local-runtime/LocalRuntimePage";

export default function Page() {
  return <LocalRuntimePage />;
}
