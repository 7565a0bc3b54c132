import { InboxPage } from "@/components/inbox/InboxPage";

export default function Page() {
  return <InboxPage />;
}
