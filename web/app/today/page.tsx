import { TodayView } from "@/components/today/TodayView";

export default function TodayPage() {
  return <TodayView />;
}
