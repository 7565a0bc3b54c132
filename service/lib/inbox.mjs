// Inbox items as other modules read them.
import { ownedRow } from "./db.mjs";

export function inboxRecord(row) {
  return {
    id: row.id,
    content: row.content,
    category: row.category,
    source: row.source,
    voice_transcript: row.voice_transcript,
    task_id: row.task_id,
    created_at: row.created_at,
    updated_at: row.updated_at,
  };
}

export function ownedInboxRow(db, userId, id) {
  return ownedRow(db, "inbox_items", userId, id, "inbox_item_not_found");
}
