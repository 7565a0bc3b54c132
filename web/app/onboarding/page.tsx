import { Suspense } from "react";
import { OnboardingPage } from "@/components/onboarding/OnboardingPage";

export default function Page() {
  return (
    <Suspense fallback={null}>
      <OnboardingPage />
    </Suspense>
  );
}
