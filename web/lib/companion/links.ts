// Chat messages linked to a companion session, as the older workspace lists them.
import { type CompanionLinkedMessage, shortId, timeOf } from "@/lib/companion/records";

export type LinkedMessageView = { id: string; relationType: string; createdAt: number; messageId: string; role: string; content: string };

export const LINKED_TEXT_LIMIT = 72;

export function linkedMessageView(entry: CompanionLinkedMessage, now = Date.now()): LinkedMessageView {
  const messageId = entry.chat_message_id || entry.platform_message_id || entry.link_id;
  let content: string;
  if (!entry.message) {
    content = `消息 ${shortId(messageId)} 当前未能解析，请稍后重试。`;
  } else {
    const flat = (entry.message.content ?? "").replace(/\s+/g, " ").trim();
    content = !flat ? "消息内容为空" : flat.length > LINKED_TEXT_LIMIT ? `${flat.slice(0, LINKED_TEXT_LIMIT)}...` : flat;
  }
  return {
    id: entry.link_id,
    relationType: entry.relation_type,
    createdAt: timeOf(entry.linked_at, now),
    messageId,
    role: entry.message?.role || "unknown",
    content,
  };
}

// Newest link first.
export const linkedMessageViews = (entries: CompanionLinkedMessage[], now = Date.now()) =>
  entries.map((e) => linkedMessageView(e, now)).sort((a, b) => b.createdAt - a.createdAt);
