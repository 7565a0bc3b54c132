// The request keys that several owners share: a write under one of them holds back, and calls off, the
// loads of every owner of that key, so they are named once here.
export const NOTIFICATIONS_KEY = "notifications";
export const WEEKLY_REVIEW_KEY = "weekly-review";
export const PREFERENCES_KEY = "preferences";
export const PAIRED_DEVICES_KEY = "paired-devices";
export const LOCAL_AGENT_STATUS_KEY = "local-agent-status";
export const taskKey = (id: string) => `task:${id}`;
export const deviceRunsKey = (deviceId: string) => `device-runs:${deviceId}`;
export const companionLinksKey = (sessionId: string) => `companion-links:${sessionId}`;
