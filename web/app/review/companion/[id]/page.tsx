import { ReviewCompanionDetailPage } from "@/components/companion/review/ReviewCompanionDetailPage";

// Exported once under a placeholder id; the page reads the real id from the address at run time.
export function generateStaticParams() {
  return [{ id: "__larkspan__" }];
}

export const dynamicParams = false;

export default function Page() {
  return <ReviewCompanionDetailPage />;
}
