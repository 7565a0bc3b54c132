import { ReviewPage } from "@/components/review/ReviewPage";

export default function Page() {
  return <ReviewPage />;
}
