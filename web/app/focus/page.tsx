import { FocusView } from "@/components/focus/FocusView";

export default function FocusPage() {
  return <FocusView />;
}
