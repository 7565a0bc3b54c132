// Journey records as the service sends them (snake_case).
export type JourneyTheme = "fitness" | "learning" | "work" | "life";
export type JourneyStatus = "active" | "paused" | "completed" | "archived";
export type RiskLevel = "high" | "medium" | "low";

export type JourneySummary = {
  id: string;
  title: string;
  description: string | null;
  target_outcome: string | null;
  category: JourneyTheme | null;
  status: JourneyStatus;
  current_stage: { title: string } | null;
  progress_percent: number;
  pending_task_count: number;
  pending_checkin_count: number;
  risk_level: RiskLevel;
  latest_recorded_at: string | null;
};

export type JourneyListResult = {
  journeys: JourneySummary[];
  stats: { active_count?: number; risk_count?: number; pending_checkin_count?: number; paused_count?: number };
};

export type JourneyStageTask = {
  id: string;
  title: string;
  description: string | null;
  task_type: "action" | "checkin";
  status: string;
  must_do_today: boolean;
  scheduled_at: string | null;
  latest_record_summary: string | null;
};

export type JourneyStage = {
  id: string;
  title: string;
  description: string | null;
  target_outcome: string | null;
  target_end_at: string | null;
  status: string;
  order_index: number;
  tasks: JourneyStageTask[];
};

export type Journey = {
  id: string;
  title: string;
  description: string | null;
  target_outcome: string | null;
  target_end_at: string | null;
  category: JourneyTheme | null;
  status: JourneyStatus;
  progress_percent: number;
  stages: JourneyStage[];
};

export type TaskRecord = {
  id: string;
  result_status: "completed" | "partial" | "skipped";
  numeric_value: number | null;
  text_value: string | null;
  created_at: string;
};
