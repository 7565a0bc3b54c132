// The companion pages' own texts. They are fixed Chinese texts, the same in every interface language:
// the service reads the ones recorded as session events, and the review shows them again, so they are
// not taken from the locale catalogs. The feed filter (feed.ts), the record labels (records.ts) and the
// closing summary (summary.ts) keep theirs beside the rules that match them.
import type { CompanionMode } from "@/lib/companion/records";

export const MODE_LABEL: Record<CompanionMode, string> = { interactive: "互动模式", record_only: "记录模式" };

// What the session hooks write into the feed, the session's events and the error banner.
export const SESSION_TEXTS = {
  // Opening
  openFailed: "陪伴会话初始化失败",
  openFailedTitle: "陪伴会话同步失败",
  restored: "已恢复之前的陪伴会话",
  restoredRecent: "已恢复最近一段陪伴历史，更早记录仍保留在会话中，可在复盘页查看全量。",
  started: "陪伴模式已开启",
  startedWithTask: "已进入陪伴模式，并关联当前任务",
  startEvent: (taskId: string | null) => (taskId ? `陪伴模式从 Today 任务 ${taskId} 启动` : "陪伴模式启动"),
  workspaceRestoredTitle: "已恢复陪伴会话",
  workspaceRestored: (session: string) => `已恢复 session ${session}，继续显示历史 observation 与 summary。`,
  workspaceStarted: (taskId: string | null, session: string) =>
    taskId ? `已关联 Today 任务 ${taskId}，并创建 session ${session}。` : `已创建 session ${session}，新的 observation 会继续同步到服务端。`,
  // Events and key moments that could not be stored
  eventSyncFailed: "陪伴会话事件同步失败",
  recordSyncFailed: "结构化记录同步失败",
  // The live channel
  reply: "陪伴回应",
  finalSummary: "最终摘要",
  observation: "流式观察",
  waitingDefault: "等待你说完...",
  channelFailed: "陪伴流式通道异常",
  // Camera
  cameraOn: "摄像头已开启",
  cameraOnDetail: "开始本地画面预览，并按固定节奏采样帧用于后续多模态能力接入。",
  cameraOff: "摄像头已关闭",
  cameraOffDetail: "停止摄像头采样。当前不会向后端发送或保存视频。",
  frameSampled: "已采样当前画面",
  frameDetail: (width: number, height: number, encoding: string) =>
    `采样到 ${width}x${height} 的 ${encoding.toUpperCase()} 帧。第一版只上传元数据事件，不保存原视频。`,
  frameEvent: (width: number, height: number, encoding: string) => `sampled ${width}x${height} ${encoding}`,
  // Voice
  listening: "正在聆听",
  listeningDetail: (mode: CompanionMode) => (mode === "record_only" ? "记录模式下继续收集语音片段。" : "互动模式下已开始收集语音片段。"),
  transcriptTitle: (mode: CompanionMode) => (mode === "record_only" ? "记录到新的语音片段" : "识别到新的互动语音"),
  voiceFailed: "语音输入异常",
  micOn: "麦克风已开启",
  micOnDetail: "开始实时转写。",
  workspaceMicOnDetail: "开始通过 VAD + STT 收集实时转写。",
  micOff: "麦克风已关闭",
  micOffDetail: "停止语音观察。此前记录已保留在左侧流中。",
  // Mode
  modeSyncFailed: "陪伴模式切换同步失败",
  modeEvent: (mode: CompanionMode) => `切换到${MODE_LABEL[mode]}`,
  modeSwitched: (mode: CompanionMode) => `已切换到${MODE_LABEL[mode]}`,
  workspaceModeDetail: (mode: CompanionMode) =>
    mode === "interactive" ? "右侧保留 AI 对话面板，左侧持续显示陪伴观察流。" : "AI 不主动说话，只持续观察和记录，直到你切回互动或退出。",
  // Distractions
  distractionCaptured: "已捕捉分心念头",
  // Chat links (the older workspace)
  linksFailed: "关联聊天记录加载失败",
  linkFailed: "陪伴会话消息关联失败",
  // The end
  endFailed: "结束陪伴会话失败",
} as const;

// What the companion pages show.
export const PAGE_TEXTS = {
  connecting: "正在连接陪伴会话...",
  channelConnecting: "正在连接实时陪伴流...",
  channelFailed: "陪伴连接异常，请稍后重试。",
  end: "结束陪伴",
  ending: "正在结束...",
  modeSwitch: "陪伴模式",
  micOn: "开启麦克风",
  micOff: "停止麦克风",
  workspaceMicOff: "停止聆听",
  cameraOn: "开启视觉",
  cameraOff: "关闭视觉",
  cameraIdle: "视觉未开启",
  speechOn: "开启语音播报",
  speechOff: "关闭语音播报",
  quickTimer: "快速计时",
  distraction: "分心捕捉",
  close: "关闭",
  feedTab: "感知流",
  recordsTab: "事件记录",
  feedEmpty: "暂无活动记录",
  recordsEmpty: "暂无提取的关键点",
} as const;
