// The self-assessment's record, shared by onboarding and the settings.

export const SURVEY_KEYS = ["q_start_difficulty", "q_next_step_unclear", "q_time_blindness", "q_easy_distraction", "q_forgetfulness"];

export function surveyRecord(row) {
  return {
    id: row.id,
    answers: JSON.parse(row.answers),
    notification_enabled: Boolean(row.notification_enabled),
    completed_demo: Boolean(row.completed_demo),
    created_at: row.created_at,
    updated_at: row.updated_at,
  };
}
