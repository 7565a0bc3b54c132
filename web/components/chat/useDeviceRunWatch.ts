// While no turn runs, watches the turns whose commands wait or run on the user's device and reloads the
// history when the service reports that such a turn moved on.
import { useTranslations } from "next-intl";
import { type Dispatch, useEffect, useRef } from "react";
import type { ConversationAction } from "@/components/chat/chat-conversation";
import { type ChatMessage, deviceRunsOf, normalizeStatus } from "@/components/chat/chat-model";
import { chatApi } from "@/lib/api/endpoints";

const WATCH_PAUSE_MS = 2500;
const WAITING_RUN = new Set(["approval_required", "running", "queued"]);
const RUNNING_RUN = new Set(["running", "queued"]);

export type DeviceRunWatchInput = {
  messages: ChatMessage[];
  // the first load runs or a turn is followed: nothing to watch
  paused: boolean;
  reload: () => Promise<void>;
  dispatch: Dispatch<ConversationAction>;
};

export function useDeviceRunWatch({ messages, paused, reload, dispatch }: DeviceRunWatchInput) {
  const t = useTranslations("ChatPanel");
  const lastPass = useRef(0);
  const lastAwaitingReload = useRef(0);

  useEffect(() => {
    if (paused) return;
    const waiting: string[] = [];
    const running = new Set<string>();
    for (const message of messages) {
      if (message.role !== "assistant" || !message.turn_id) continue;
      const statuses = deviceRunsOf(message.artifacts).map((r) => normalizeStatus(r.status));
      if (statuses.some((s) => WAITING_RUN.has(s)) && !waiting.includes(message.turn_id)) waiting.push(message.turn_id);
      if (statuses.some((s) => RUNNING_RUN.has(s))) running.add(message.turn_id);
    }
    if (waiting.length === 0) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const pass = async () => {
      lastPass.current = Date.now();
      for (const turnId of waiting) {
        let status = "";
        try {
          const reply = (await chatApi.getTurn(turnId)) as { status?: unknown } | null;
          status = normalizeStatus(reply?.status);
        } catch {
          continue;
        }
        if (stopped) return;
        if (status === "awaiting_input") {
          if (running.has(turnId) && Date.now() - lastAwaitingReload.current >= WATCH_PAUSE_MS) {
            lastAwaitingReload.current = Date.now();
            await reload();
            return;
          }
        } else if (status) {
          dispatch({ type: "statusIfNone", text: t("resume.recovering") });
          await reload();
          return;
        }
      }
      if (!stopped) timer = setTimeout(() => void pass(), WATCH_PAUSE_MS);
    };
    // Passes are always at least a pause apart, whatever the last pass saw: a reload restarts this watch,
    // and a run whose stored status never changes must not turn into a tight request loop.
    const wait = Math.max(0, lastPass.current + WATCH_PAUSE_MS - Date.now());
    timer = setTimeout(() => void pass(), wait);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [messages, paused, reload, dispatch, t]);
}
