import { TasksPage } from "@/components/tasks/TasksPage";

export default function Page() {
  return <TasksPage />;
}
