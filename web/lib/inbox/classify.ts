// Local sorting of an inbox capture by fixed rules; the order of the tests decides.
export type InboxCategory = "task" | "reminder" | "idea" | "pending";

export const INBOX_CATEGORIES: readonly InboxCategory[] = ["task", "reminder", "idea", "pending"];

const REMINDER_PATTERNS = [
  /\b\d{1,2}\s*[:：]\s*\d{2}\b/,
  /(今天|明天|后天|周[一二三四五六日天]|星期[一二三四五六日天])/,
  /(早上|上午|中午|下午|晚上|凌晨)/,
  /(提醒|闹钟|定时|截止|到期|due|deadline)/i,
  /(\d+\s*(分钟|小时|天|周)后)/,
  /(\d{1,2}月\d{1,2}日|\d{4}[-/.]\d{1,2}[-/.]\d{1,2})/,
];

const IDEA_PATTERNS = [/(想法|灵感|脑洞|点子|idea)/i, /(^|\s)(想到|想一想|思考|研究|探索|看看)(\s|$)/, /(读书|阅读|学习|调研|资料|笔记)/];

export function classifyInboxContent(content: string | null | undefined): InboxCategory {
  const text = (content ?? "").trim();
  if (!text) return "pending";
  if (REMINDER_PATTERNS.some((p) => p.test(text))) return "reminder";
  if (IDEA_PATTERNS.some((p) => p.test(text))) return "idea";
  return "task";
}

export type InboxOrganizeUndo = {
  affectedItemIds: string[];
  previousCategoryById: Record<string, string>;
};
