export type TaskPageHrefOptions = {
  sourcePage?: string;
  autoFocusTitle?: boolean;
  autoDecompose?: boolean;
};

// "/task/<id>" with, in this order and only when given, from=<page>, autoFocusTitle=1, autoDecompose=1.
export function buildTaskPageHref(taskId: string, options: TaskPageHrefOptions = {}): string {
  const query = new URLSearchParams();
  if (options.sourcePage) query.set("from", options.sourcePage);
  if (options.autoFocusTitle) query.set("autoFocusTitle", "1");
  if (options.autoDecompose) query.set("autoDecompose", "1");
  const text = query.toString();
  return text ? `/task/${taskId}?${text}` : `/task/${taskId}`;
}
