// Records exchanged with the web service (snake_case JSON). The client passes them through; their fields
// belong to the pages that read them, which narrow these types where they need to.
export type JsonRecord = Record<string, unknown>;

export type AuthUser = { id: string; display_name: string; avatar_url?: string } & JsonRecord;

export type RegisterResult = {
  user: AuthUser | null;
  email_verification_sent: boolean;
  email_verification_required: boolean;
};

export type PhoneAuthChallenge = {
  challenge_id: string;
  expires_in_seconds: number;
  resend_after_seconds: number;
};

export type NativeAuthProviders = {
  apple: { enabled: boolean };
  google: { enabled: boolean; serverClientId: string | null };
};

export type Task = JsonRecord;
export type TaskStep = JsonRecord;
export type TaskListResult = JsonRecord;
export type TaskSearchResult = JsonRecord;
export type TaskDecomposeResult = JsonRecord;
export type TaskRecord = JsonRecord;
export type DayTasksView = JsonRecord;
export type DaySectionsView = JsonRecord;
export type TreeMutation = JsonRecord;
export type OverdueTasksView = JsonRecord;
export type ArrangePreview = JsonRecord;
export type EnergyStatus = JsonRecord;
export type EnergyMode = JsonRecord;
export type AiWorkStatus = JsonRecord;
export type InboxItem = JsonRecord;
export type InboxListResult = JsonRecord;
export type NotificationListResult = JsonRecord;
export type ActiveFocusSession = JsonRecord;
export type FocusStepCompletion = JsonRecord;
export type Journey = JsonRecord;
export type WeeklyReview = JsonRecord;
export type UserPreferences = JsonRecord;
export type PersonalizationSettings = JsonRecord;
export type SettingsPageData = JsonRecord & { settings?: UserPreferences };
export type PairedDevice = JsonRecord & {
  id: string;
  name?: string;
  status?: string;
  platform?: string | null;
  device_family?: string | null;
  client_version?: string | null;
  capability_counts?: { skills?: number; mcp_servers?: number } | null;
  last_seen_at?: string | null;
};
export type DeviceRun = JsonRecord & {
  id: string;
  run_type?: string;
  status?: string;
  request_payload?: unknown;
  response_payload?: unknown;
  error_message?: string | null;
  stdout?: string | null;
  stderr?: string | null;
  created_at?: string | null;
  started_at?: string | null;
  completed_at?: string | null;
};
