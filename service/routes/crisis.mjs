// Crisis help: the list of resources, and a record of which kind of help was opened. Open to everyone,
// signed in or not.
import { HttpError } from "../lib/http.mjs";
import { nowIso } from "../lib/db.mjs";

export const migrations = [
  {
    id: "crisis-001-access-log",
    sql: `
      CREATE TABLE crisis_access_log (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
        resource_clicked TEXT NOT NULL,
        created_at TEXT NOT NULL
      );
    `,
  },
];

const KINDS = ["hotline", "institution", "self_help"];

export const CRISIS_RESOURCES = {
  hotlines: [
    { type: "hotline", name: "全国心理援助热线", description: "24小时心理危机干预热线", contact: "400-161-9995", icon: "phone" },
    { type: "hotline", name: "生命热线", description: "倾听、陪伴、支持", contact: "400-821-1215", icon: "heart" },
  ],
  institutions: [
    {
      type: "institution",
      name: "查找附近专业机构",
      description: "获取专业诊断和治疗",
      contact: `https://duckduckgo.com/?q=${encodeURIComponent("精神卫生中心")}`,
      icon: "map-pin",
    },
  ],
  self_help_tips: [
    { type: "self_help", name: "给朋友发个消息", description: "和信任的人聊聊天", contact: null, icon: "message-circle" },
    { type: "self_help", name: "深呼吸 1 分钟", description: "慢慢吸气，慢慢呼气", contact: null, icon: "wind" },
  ],
  disclaimer: "本应用仅作为自我管理工具，不提供医疗诊断或治疗。如果你感到极度痛苦、有自伤念头或处于紧急危机中，请立即寻求专业帮助。",
};

export function register(router, app) {
  router.get("/crisis", () => CRISIS_RESOURCES, { auth: false });

  router.post(
    "/crisis/log",
    (ctx) => {
      const kind = ctx.query.get("resource_clicked");
      if (kind !== null && !KINDS.includes(kind)) throw new HttpError(422, "validation_failed", { field: "resource_clicked" });
      if (kind === null) return;
      app.db.prepare("INSERT INTO crisis_access_log (user_id, resource_clicked, created_at) VALUES (?, ?, ?)").run(ctx.user?.id ?? null, kind, nowIso());
    },
    { auth: false },
  );
}
