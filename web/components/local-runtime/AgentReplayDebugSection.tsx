"use client";

import { useTranslations } from "next-intl";
import { useEffect, useRef, useState } from "react";
import { fullErrorText } from "@/components/local-runtime/errors";
import { Badge, Button, ErrorBox, fieldClassName, Muted, Panel, PanelHeader, Pre } from "@/components/local-runtime/ui";
import { chatApi, system2TaskApi } from "@/lib/api/endpoints";
import type { StreamEvent } from "@/lib/api/streams";

type Source = "chat_turn" | "system2_task";
type ReplayEvent = {
  id: string;
  source: Source;
  receivedAt: string;
  eventId: string | null;
  type: string;
  seq: number | string | null;
  attemptId: string | null;
  reviewedAttemptId: string | null;
  thinkAttemptId: string | null;
  payload: unknown;
  rawData: string;
};
type Obj = Record<string, unknown>;

const MAX_EVENTS = 200;
const isObject = (value: unknown): value is Obj => typeof value === "object" && value !== null && !Array.isArray(value);
const trimmed = (value: unknown) => (typeof value === "string" && value.trim() !== "" ? value.trim() : null);

export function parseAfterSeq(text: string): number | null | "invalid" {
  const value = text.trim();
  if (value === "") return null;
  return /^\d+$/.test(value) ? Number(value) : "invalid";
}

function toReplayEvent(source: Source, event: StreamEvent): ReplayEvent {
  const payload = event.payload ?? {};
  const data = isObject(payload.data) ? payload.data : payload;
  const seq = typeof payload.seq === "number" || typeof payload.seq === "string" ? payload.seq : null;
  const random = Math.random().toString(36).slice(2, 8).padEnd(6, "0");
  return {
    id: `${source}-${event.eventId ?? seq ?? Date.now()}-${random}`,
    source,
    receivedAt: new Date().toLocaleTimeString(),
    eventId: event.eventId,
    type: trimmed(payload.type) ?? "unknown",
    seq,
    attemptId: trimmed(data.attempt_id) ?? trimmed(payload.attempt_id),
    reviewedAttemptId: trimmed(data.reviewed_attempt_id) ?? trimmed(payload.reviewed_attempt_id),
    thinkAttemptId: trimmed(data.think_attempt_id) ?? trimmed(payload.think_attempt_id),
    payload: event.payload,
    rawData: event.rawData,
  };
}

// Replays the event streams of a chat turn or a long-running task, for diagnosis only.
export function AgentReplayDebugSection() {
  const t = useTranslations("LocalRuntime.replayDebug");
  const [turnId, setTurnId] = useState("");
  const [taskId, setTaskId] = useState("");
  const [attemptId, setAttemptId] = useState("");
  const [afterSeq, setAfterSeq] = useState("");
  const [turn, setTurn] = useState<Obj | null>(null);
  const [task, setTask] = useState<Obj | null>(null);
  const [events, setEvents] = useState<ReplayEvent[]>([]);
  const [active, setActive] = useState<Source | null>(null);
  const [statusKey, setStatusKey] = useState("status.idle");
  const [error, setError] = useState<string | null>(null);
  const [loadingTurn, setLoadingTurn] = useState(false);
  const [loadingTask, setLoadingTask] = useState(false);
  const abort = useRef<AbortController | null>(null);

  useEffect(() => () => abort.current?.abort(), []);

  const loadTask = async (id = taskId) => {
    const value = id.trim();
    if (value === "") {
      setError(t("errors.missingTaskId"));
      return;
    }
    setLoadingTask(true);
    try {
      const reply = await system2TaskApi.get(value, { includeVariables: true });
      setTaskId(value);
      setTask(isObject(reply) ? reply : null);
    } catch (failure) {
      setTask(null);
      setError(fullErrorText(failure));
    } finally {
      setLoadingTask(false);
    }
  };

  const loadTurn = async () => {
    const value = turnId.trim();
    if (value === "") {
      setError(t("errors.missingTurnId"));
      return;
    }
    setLoadingTurn(true);
    try {
      const reply = await chatApi.getTurn(value);
      const record = isObject(reply) ? reply : null;
      setTurn(record);
      const executionId = trimmed(record?.current_execution_id);
      if (record?.current_execution_kind === "system2" && executionId) {
        setTaskId(executionId);
        await loadTask(executionId);
      }
    } catch (failure) {
      setTurn(null);
      setError(fullErrorText(failure));
    } finally {
      setLoadingTurn(false);
    }
  };

  const stream = async (source: Source) => {
    const id = (source === "chat_turn" ? turnId : taskId).trim();
    if (id === "") {
      setError(t(source === "chat_turn" ? "errors.missingTurnId" : "errors.missingTaskId"));
      return;
    }
    const seq = parseAfterSeq(afterSeq);
    if (seq === "invalid") {
      setError(t("errors.invalidAfterSeq"));
      return;
    }
    abort.current?.abort();
    const controller = new AbortController();
    abort.current = controller;
    setEvents([]);
    setError(null);
    setActive(source);
    setStatusKey(source === "chat_turn" ? "status.streamingTurn" : "status.streamingTask");
    const handlers = {
      onEvent: (event: StreamEvent) => setEvents((list) => [...list, toReplayEvent(source, event)].slice(-MAX_EVENTS)),
      onError: (message: string) => setError(message),
      onDone: () => setStatusKey("status.completed"),
    };
    const options = { after_seq: seq ?? undefined, attempt_id: trimmed(attemptId) ?? undefined, signal: controller.signal };
    try {
      if (source === "chat_turn") await chatApi.streamTurnReplay(id, handlers, options);
      else await system2TaskApi.streamEvents(id, handlers, options);
    } catch (failure) {
      if (!controller.signal.aborted) setError(fullErrorText(failure));
    } finally {
      if (abort.current === controller) {
        abort.current = null;
        setActive(null);
      }
    }
  };

  const stop = () => {
    abort.current?.abort();
    setStatusKey("status.stopped");
  };

  const fields: Array<[string, string, (v: string) => void, string]> = [
    ["turn_id", turnId, setTurnId, "placeholders.turnId"],
    ["task_id", taskId, setTaskId, "placeholders.taskId"],
    ["attempt_id", attemptId, setAttemptId, "placeholders.attemptId"],
    ["after_seq", afterSeq, setAfterSeq, "placeholders.afterSeq"],
  ];
  const show = (value: unknown) => (value === undefined || value === null ? "null" : String(value));

  return (
    <Panel>
      <PanelHeader
        title={t("title")}
        description={t("description")}
        aside={
          <>
            <Badge tone="amber">{`${t("badge")} · ${t(statusKey)}`}</Badge>
            <Button onClick={() => void Promise.all([loadTurn(), loadTask()])}>{t("buttons.refreshInfo")}</Button>
          </>
        }
      />
      <div className="grid gap-3 sm:grid-cols-2">
        {fields.map(([label, value, set, placeholder]) => (
          <label key={label} className="grid gap-1 text-sm">
            <span className="font-mono text-xs text-muted">{label}</span>
            <input className={fieldClassName} value={value} placeholder={t(placeholder)} onChange={(e) => set(e.target.value)} />
          </label>
        ))}
      </div>
      <div className="mt-3 flex flex-wrap gap-2">
        <Button disabled={loadingTurn} onClick={() => void loadTurn()}>
          {t("buttons.loadTurnInfo")}
        </Button>
        <Button disabled={loadingTask} onClick={() => void loadTask()}>
          {t("buttons.loadTaskInfo")}
        </Button>
        <Button disabled={active !== null} onClick={() => void stream("chat_turn")}>
          {t("buttons.streamTurn")}
        </Button>
        <Button disabled={active !== null} onClick={() => void stream("system2_task")}>
          {t("buttons.streamTask")}
        </Button>
        <Button variant="danger" disabled={active === null} onClick={stop}>
          {t("buttons.stop")}
        </Button>
      </div>
      {error ? (
        <div className="mt-3">
          <ErrorBox>{error}</ErrorBox>
        </div>
      ) : null}
      <div className="mt-4 grid gap-3 md:grid-cols-2">
        <div className="grid content-start gap-1 rounded-xl border border-line p-3 text-xs">
          <h3 className="text-sm font-semibold text-ink">{t("sections.turnInfo")}</h3>
          {turn ? (
            <>
              {["turn_id", "status", "current_execution_kind", "current_execution_id", "anchor_task_id"].map((key) => (
                <p key={key} className="font-mono break-all">{`${key}: ${show(turn[key])}`}</p>
              ))}
              <Pre>{JSON.stringify(turn, null, 2)}</Pre>
            </>
          ) : (
            <Muted>{t("empty.turnInfo")}</Muted>
          )}
        </div>
        <div className="grid content-start gap-1 rounded-xl border border-line p-3 text-xs">
          <h3 className="text-sm font-semibold text-ink">{t("sections.taskInfo")}</h3>
          {task ? (
            <>
              {["task_id", "status", "chat_id", "current_step_id", "trace_id"].map((key) => (
                <p key={key} className="font-mono break-all">{`${key}: ${show(task[key])}`}</p>
              ))}
              <Pre>{JSON.stringify(task, null, 2)}</Pre>
            </>
          ) : (
            <Muted>{t("empty.taskInfo")}</Muted>
          )}
        </div>
      </div>
      <div className="mt-4 grid gap-2">
        <h3 className="text-sm font-semibold text-ink">
          {t("sections.events")} <span className="text-xs font-normal text-muted">{t("labels.eventCount", { count: events.length })}</span>
        </h3>
        {events.length === 0 ? <Muted>{t("empty.events")}</Muted> : null}
        {events.map((event) => (
          <div key={event.id} className="grid gap-1 rounded-lg border border-line p-2 text-xs">
            <p className="font-mono break-all">{`${event.source} type=${event.type} seq=${show(event.seq)} id=${show(event.eventId)} · ${event.receivedAt}`}</p>
            <div className="flex flex-wrap gap-1">
              {event.attemptId ? <Badge tone="slateLight">{`attempt_id=${event.attemptId}`}</Badge> : null}
              {event.reviewedAttemptId ? <Badge tone="slateLight">{`reviewed_attempt_id=${event.reviewedAttemptId}`}</Badge> : null}
              {event.thinkAttemptId ? <Badge tone="slateLight">{`think_attempt_id=${event.thinkAttemptId}`}</Badge> : null}
            </div>
            <Pre>{event.payload ? JSON.stringify(event.payload, null, 2) : event.rawData}</Pre>
          </div>
        ))}
      </div>
    </Panel>
  );
}
