"use client";

// The companion session behind both companion pages: opening or restoring the session, the live
// channel, the feed and key moments, session events with their queue, camera sampling, voice input, the
// mode switch, distractions and the end of the session. The companion page ("companion") also speaks
// replies and lets the user talk over them; the older workspace ("workspace") shows summaries, keeps
// every feed entry and links chat messages to the session.
import { useTranslations } from "next-intl";
import { useRouter } from "next/navigation";
import { useCallback, useEffect, useRef, useState } from "react";
import { companionApi } from "@/lib/api/endpoints";
import { beforeShellClose } from "@/lib/native/bridge";
import { captureFrameFromVideo, useCameraStream } from "@/lib/companion/camera";
import { FEED_LIMIT, newEntry, passesFeedFilter, restoreSession, type ThrottleMap } from "@/lib/companion/feed";
import { EventQueue, type SessionEvent } from "@/lib/companion/queue";
import {
  type CompanionLinkedMessage,
  type CompanionMessageLink,
  type CompanionMode,
  type CompanionRecord,
  type CompanionSession,
  type CompanionSessionDetail,
  type FeedEntry,
  type FeedKind,
  isObject,
  makeRecord,
  recordKey,
  shortId,
} from "@/lib/companion/records";
import { companionSummary, workspaceSummary } from "@/lib/companion/summary";
import { useVADSTTController } from "@/lib/voice";
import { deviceFailureOf } from "@/lib/voice/device-errors";
import { useStreamingTTSPlayback } from "@/lib/voice/useStreamingTTSPlayback";
import { errorText } from "@/lib/errors/error-text";

export type Variant = "companion" | "workspace";
export type ChannelState = "idle" | "connecting" | "ready" | "error" | "closed";
type Draft = { turnId: string; content: string; createdAt: number };

export const FRAME_INTERVAL_MS = 8000;
export const NOTICE_MS = 4000;
export const RECORD_LIMIT = 12;
const BARGE_IN_CONTINUES = 2;
const BARGE_IN_MS = 250;
const SHORT_SEGMENT_S = 0.8;
// Live messages larger than this are dropped unread.
const MAX_LIVE_MESSAGE_CHARS = 256 * 1024;

const str = (v: unknown) => (typeof v === "string" ? v : "");
const MODE_LABEL: Record<CompanionMode, string> = { interactive: "互动模式", record_only: "记录模式" };

function showStream(video: HTMLVideoElement, stream: MediaStream | null) {
  if (video.srcObject !== stream) video.srcObject = stream;
}

export function useCompanionSession({ variant, taskId, ready }: { variant: Variant; taskId: string | null; ready: boolean }) {
  const router = useRouter();
  const voiceTexts = useTranslations("VoiceInput.errors");
  const companion = variant === "companion";

  const [mode, setModeState] = useState<CompanionMode>("interactive");
  const [feed, setFeed] = useState<FeedEntry[]>([]);
  const [records, setRecords] = useState<CompanionRecord[]>([]);
  const [distractions, setDistractions] = useState<string[]>([]);
  const [frameCount, setFrameCount] = useState(0);
  const [sessionId, setSessionId] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [syncError, setSyncErrorState] = useState<string | null>(null);
  const [connecting, setConnecting] = useState(true);
  const [ending, setEnding] = useState(false);
  const [cameraOn, setCameraOn] = useState(false);
  const [micBusy, setMicBusy] = useState(false);
  const [channel, setChannel] = useState<ChannelState>("idle");
  const [waiting, setWaiting] = useState<string | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [replyState, setReplyState] = useState<"idle" | "streaming">("idle");
  const [runningSummary, setRunningSummary] = useState("");
  const [finalSummary, setFinalSummary] = useState("");
  const [messageLinks, setMessageLinks] = useState<CompanionMessageLink[]>([]);
  const [linkedMessages, setLinkedMessages] = useState<CompanionLinkedMessage[]>([]);
  const [linksLoading, setLinksLoading] = useState(false);

  // Mirrors for callbacks that outlive a render.
  const live = useRef({ mode, feed, distractions, frameCount, sessionId, draft, syncError, taskId, ended: false, gone: false });
  useEffect(() => {
    Object.assign(live.current, { mode, feed, distractions, frameCount, sessionId, draft, syncError, taskId });
  });
  const throttle = useRef<ThrottleMap>(new Map());
  const persisted = useRef(new Set<string>());
  const linkedIds = useRef(new Set<string>());
  const socket = useRef<WebSocket | null>(null);
  const speech = useRef({ startedAt: 0, continues: 0, overAssistant: false, armed: false, done: false });

  const setSyncError = useCallback((text: string | null) => {
    live.current.syncError = text;
    setSyncErrorState(text);
  }, []);

  const [events] = useState(() => new EventQueue((id, event) => companionApi.appendEvent(id, event)));
  /* eslint-disable react-hooks/immutability -- the queue is a plain object that lives outside React's state */
  useEffect(() => {
    events.onFailure = (error) => {
      if (!live.current.gone) setSyncError(errorText(error, "陪伴会话事件同步失败"));
    };
  }, [events, setSyncError]);
  /* eslint-enable react-hooks/immutability */
  const recordEvent = useCallback(
    (event_type: string, source: string, content: string, payload_json: Record<string, unknown> | null) => {
      const event: SessionEvent = { event_type, source, content, payload_json };
      void events.record(event);
    },
    [events],
  );

  const addEntry = useCallback(
    (kind: FeedKind, title: string, content: string) => {
      const entry = newEntry(kind, title, content);
      if (companion && !passesFeedFilter(entry, throttle.current)) return;
      setFeed((prev) => {
        const next = [entry, ...prev].slice(0, FEED_LIMIT);
        live.current.feed = next;
        return next;
      });
    },
    [companion],
  );

  const sendLive = useCallback((message: Record<string, unknown>) => {
    const ws = socket.current;
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
  }, []);

  // Speech output (the companion page only; the workspace never connects it).
  const tts = useStreamingTTSPlayback({
    autoConnect: companion,
    onError: (text) => {
      if (!live.current.syncError) setSyncError(text);
    },
  });
  const ttsRef = useRef(tts);
  useEffect(() => {
    ttsRef.current = tts;
  });

  const stopReply = useCallback(() => {
    ttsRef.current.interrupt();
    live.current.draft = null;
    setDraft(null);
    setReplyState("idle");
  }, []);

  // --- key moments
  const storeRecord = useCallback(
    (record: CompanionRecord) => {
      const key = recordKey(record);
      const id = live.current.sessionId;
      if (persisted.current.has(key) || !id) return;
      persisted.current.add(key);
      companionApi
        .appendEvent(id, {
          event_type: "note",
          source: "system",
          content: record.content,
          payload_json: { category: "live_note_delta", record_type: record.recordType, title: record.title, meta: record.meta },
        })
        .catch((error: unknown) => {
          persisted.current.delete(key);
          if (!live.current.gone) setSyncError(errorText(error, "结构化记录同步失败"));
        });
    },
    [setSyncError],
  );

  // --- live channel messages
  const onAssistantFinal = useCallback(
    (turnId: string, content: string) => {
      const text = content.trim();
      const current = live.current.draft;
      if (!text) {
        live.current.draft = null;
        setDraft(null);
        setReplyState("idle");
        return;
      }
      if (!ttsRef.current.muted) {
        let rest = content;
        if (current && current.turnId === turnId && current.content)
          rest = content.startsWith(current.content) ? content.slice(current.content.length) : content;
        ttsRef.current.consumeTextChunk(rest, { isFinal: true });
      }
      live.current.draft = null;
      setDraft(null);
      setReplyState("idle");
      addEntry("assistant", "陪伴回应", content);
      recordEvent("note", "assistant", content, { category: "assistant_reply" });
    },
    [addEntry, recordEvent],
  );

  const onLiveMessage = useCallback(
    (message: Record<string, unknown>) => {
      switch (message.event) {
        case "ready":
          setChannel("ready");
          // A channel that comes back is a moment the service is reachable again.
          void events.flush();
          return;
        case "status": {
          const m = message.mode;
          if (message.phase === "session_ready" && (m === "interactive" || m === "record_only") && m !== live.current.mode) {
            live.current.mode = m;
            setModeState(m);
          }
          return;
        }
        case "assistant_reply_started": {
          if (!companion) return;
          const next = { turnId: str(message.turn_id) || "assistant", content: "", createdAt: Date.now() };
          live.current.draft = next;
          setDraft(next);
          setReplyState("streaming");
          return;
        }
        case "assistant_reply_chunk": {
          if (!companion) return;
          const content = str(message.content);
          if (!content) return;
          const turnId = str(message.turn_id) || "assistant";
          const current = live.current.draft;
          const next = current && current.turnId === turnId ? { ...current, content: current.content + content } : { turnId, content, createdAt: Date.now() };
          live.current.draft = next;
          setDraft(next);
          setReplyState("streaming");
          ttsRef.current.consumeTextChunk(content);
          return;
        }
        case "assistant_reply_interrupted": {
          if (!companion) return;
          const turnId = str(message.turn_id);
          if (!turnId || turnId === live.current.draft?.turnId) stopReply();
          return;
        }
        case "assistant_reply_final":
          if (companion) onAssistantFinal(str(message.turn_id) || "assistant", str(message.content));
          return;
        case "assistant_reply": {
          if (!companion) return;
          const content = str(message.content);
          if (!content.trim()) return;
          if (!ttsRef.current.muted) ttsRef.current.consumeTextChunk(content, { isFinal: true });
          addEntry("assistant", "陪伴回应", content);
          recordEvent("note", "assistant", content, { category: "assistant_reply" });
          return;
        }
        case "note_delta": {
          const content = str(message.content);
          if (!content.trim()) return;
          const record = makeRecord({ recordType: message.record_type, title: message.title, content, meta: message.meta }, Date.now());
          setRecords((prev) => [record, ...prev].slice(0, RECORD_LIMIT));
          addEntry("structured_note", record.title, record.content);
          storeRecord(record);
          return;
        }
        case "observation":
          if (!companion && str(message.content).trim()) addEntry("observation", "流式观察", str(message.content));
          return;
        case "summary_patch":
          if (!companion && typeof message.content === "string") {
            if (message.summary_type === "final") setFinalSummary(message.content);
            else setRunningSummary(message.content);
          }
          return;
        case "final": {
          const content = str(message.content);
          if (!content) return;
          if (!companion) setFinalSummary(content);
          addEntry("summary", "最终摘要", content);
          return;
        }
        case "utterance_status":
          setWaiting(message.status === "waiting" ? str(message.message) || "等待你说完..." : null);
          return;
        case "error":
          setSyncError(str(message.detail) || "陪伴流式通道异常");
          setChannel("error");
          return;
        default:
      }
    },
    [addEntry, companion, events, onAssistantFinal, recordEvent, setSyncError, stopReply, storeRecord],
  );
  const onLiveRef = useRef(onLiveMessage);
  useEffect(() => {
    onLiveRef.current = onLiveMessage;
  });

  // --- opening the session, once the address is known
  const startedFor = useRef(false);
  useEffect(() => {
    if (!ready || startedFor.current) return;
    startedFor.current = true;
    let cancelled = false;
    const open = async () => {
      setSyncError(null);
      setConnecting(true);
      try {
        const active = (await companionApi.getActiveSession()) as CompanionSession | null;
        if (cancelled) return;
        if (active && typeof active.id === "string") {
          const detail = (await companionApi.getLinkedMessages(active.id)) as CompanionSessionDetail;
          if (cancelled) return;
          const restored = restoreSession(detail, variant);
          throttle.current = restored.throttle;
          setDistractions(restored.distractions);
          setFrameCount(restored.frameCount);
          setRecords(companion ? restored.records.slice(0, RECORD_LIMIT) : restored.records);
          persisted.current = new Set(restored.records.map(recordKey));
          let restoredFeed = restored.feed;
          if (companion) {
            const w = detail.window ?? {};
            setNotice(
              w.event_has_more || w.summary_has_more || w.message_link_has_more
                ? "已恢复最近一段陪伴历史，更早记录仍保留在会话中，可在复盘页查看全量。"
                : "已恢复之前的陪伴会话",
            );
          } else {
            const head = newEntry("system", "已恢复陪伴会话", `已恢复 session ${shortId(active.id)}，继续显示历史 observation 与 summary。`);
            restoredFeed = [head, ...restored.feed].slice(0, FEED_LIMIT);
            const summaries = Array.isArray(detail.summaries) ? detail.summaries : [];
            setRunningSummary(summaries.filter((s) => s.summary_type === "running").at(-1)?.content ?? "");
            setFinalSummary(summaries.filter((s) => s.summary_type === "final").at(-1)?.content ?? "");
            const links = Array.isArray(detail.message_links) ? detail.message_links : [];
            linkedIds.current = new Set(links.map((l) => l.chat_message_id).filter(Boolean));
            setMessageLinks(links);
            setLinkedMessages(Array.isArray(detail.linked_messages) ? detail.linked_messages : []);
          }
          live.current.feed = restoredFeed;
          setFeed(restoredFeed);
          if ((active.mode === "interactive" || active.mode === "record_only") && active.mode !== live.current.mode) {
            live.current.mode = active.mode;
            setModeState(active.mode);
          }
          events.open(active.id);
          live.current.sessionId = active.id;
          setSessionId(active.id);
          await events.flush();
        } else {
          const sourcePage = taskId ? "today" : "standalone";
          const startMode = live.current.mode;
          const created = (await companionApi.startSession({
            mode: startMode,
            source_page: sourcePage,
            ...(taskId ? { related_task_id: taskId } : {}),
          })) as CompanionSession;
          if (cancelled) return;
          throttle.current = new Map();
          persisted.current = new Set();
          setRecords([]);
          if (companion) {
            setNotice(taskId ? "已进入陪伴模式，并关联当前任务" : "陪伴模式已开启");
          } else {
            setMessageLinks([]);
            setLinkedMessages([]);
            addEntry(
              "system",
              "陪伴模式已开启",
              taskId
                ? `已关联 Today 任务 ${taskId}，并创建 session ${shortId(created.id)}。`
                : `已创建 session ${shortId(created.id)}，新的 observation 会继续同步到服务端。`,
            );
          }
          events.open(created.id);
          live.current.sessionId = created.id;
          setSessionId(created.id);
          recordEvent("status", "system", taskId ? `陪伴模式从 Today 任务 ${taskId} 启动` : "陪伴模式启动", {
            task_id: taskId,
            mode: startMode,
            source_page: sourcePage,
          });
          await events.flush();
        }
      } catch (error) {
        if (cancelled) return;
        const text = errorText(error, "陪伴会话初始化失败");
        setSyncError(text);
        addEntry("system", "陪伴会话同步失败", text);
      } finally {
        if (!cancelled) setConnecting(false);
      }
    };
    void open();
    return () => {
      cancelled = true;
    };
  }, [ready, taskId, variant, companion, events, addEntry, recordEvent, setSyncError]);

  useEffect(() => {
    if (!notice) return;
    const t = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(t);
  }, [notice]);

  // --- the live channel of the session
  useEffect(() => {
    if (!sessionId) return;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the channel of a new session starts connecting
    setChannel("connecting");
    let ws: WebSocket;
    try {
      ws = new WebSocket(companionApi.getWebSocketUrl());
    } catch {
      setChannel("error");
      return;
    }
    socket.current = ws;
    ws.onopen = () => {
      const m = live.current.mode;
      ws.send(
        JSON.stringify({
          type: "session_init",
          session_id: sessionId,
          mode: m,
          source_page: taskId ? "today" : "standalone",
          ...(taskId ? { related_task_id: taskId } : {}),
        }),
      );
    };
    ws.onmessage = (event: MessageEvent) => {
      if (socket.current !== ws || typeof event.data !== "string" || event.data.length > MAX_LIVE_MESSAGE_CHARS) return;
      let parsed: unknown;
      try {
        parsed = JSON.parse(event.data);
      } catch {
        return;
      }
      if (isObject(parsed)) onLiveRef.current(parsed);
    };
    ws.onerror = () => {
      if (socket.current === ws) setChannel("error");
    };
    ws.onclose = () => {
      if (socket.current !== ws) return;
      socket.current = null;
      stopReply();
      setChannel("closed");
    };
    return () => {
      if (socket.current === ws) socket.current = null;
      ws.onmessage = ws.onerror = ws.onclose = ws.onopen = null;
      if (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING) ws.close(1000, "companion_page_cleanup");
      setWaiting(null);
    };
  }, [sessionId, taskId, stopReply]);

  // --- the end of the session
  const endRequest = useCallback(() => {
    const id = live.current.sessionId;
    if (!id) return Promise.resolve();
    const { feed: f, distractions: d, frameCount: frames, mode: m, taskId: task } = live.current;
    const input = { taskId: task, mode: m, feed: f, distractions: d, frameCount: frames };
    return companionApi.endSession(id, {
      summary_content: companion ? companionSummary(input) : workspaceSummary(input),
      summary_payload_json: { sampled_frame_count: frames, distraction_count: d.length, feed_count: f.length },
    });
  }, [companion]);
  const endRef = useRef(endRequest);
  useEffect(() => {
    endRef.current = endRequest;
  });

  // --- camera
  const camera = useCameraStream({ audio: false, video: { facingMode: "user", width: { ideal: 960 }, height: { ideal: 540 } } });
  const [video, attachVideo] = useState<HTMLVideoElement | null>(null);
  const cameraStop = camera.stop;

  // Leaving the page without the end button still ends the session with its summary, and so does
  // closing the desktop window or quitting, which unmount nothing: the shell waits a moment for the
  // end request before the window goes. Runs once: only the page going away ends it, not a change of
  // what the page knows.
  const releaseCamera = useRef(cameraStop);
  useEffect(() => {
    releaseCamera.current = cameraStop;
  });
  useEffect(() => {
    const state = live.current;
    state.gone = false;
    const leave = () => {
      if (state.ended) return Promise.resolve();
      state.ended = true;
      return endRef.current().catch(() => {
        state.ended = false;
      });
    };
    const removeCloseHandler = beforeShellClose(() => {
      releaseCamera.current();
      return leave();
    });
    return () => {
      state.gone = true;
      removeCloseHandler();
      void leave();
    };
  }, []);

  const toggleCamera = useCallback(async () => {
    if (cameraOn) {
      cameraStop();
      setCameraOn(false);
      if (companion) sendLive({ type: "camera_state", enabled: false });
      addEntry("system", "摄像头已关闭", "停止摄像头采样。当前不会向后端发送或保存视频。");
      recordEvent("status", "camera", "摄像头已关闭", { enabled: false });
      return;
    }
    const stream = await camera.start();
    if (!stream) return;
    setCameraOn(true);
    if (companion) sendLive({ type: "camera_state", enabled: true });
    addEntry("system", "摄像头已开启", "开始本地画面预览，并按固定节奏采样帧用于后续多模态能力接入。");
    recordEvent("status", "camera", "摄像头已开启", { enabled: true });
  }, [cameraOn, cameraStop, camera, companion, sendLive, addEntry, recordEvent]);

  useEffect(() => {
    if (video) showStream(video, camera.stream);
  }, [video, camera.stream]);

  useEffect(() => {
    if (!cameraOn || !camera.stream) return;
    if (!video) return;
    const timer = setInterval(() => {
      const sample = captureFrameFromVideo(video, {
        maxWidth: 640,
        quality: 0.7,
        note: live.current.mode === "interactive" ? "interactive_sample" : "record_only_sample",
      });
      if (!sample) return;
      setFrameCount((n) => n + 1);
      const { width, height, encoding, mime_type, timestamp_ms, note } = sample;
      recordEvent("frame_observation", "camera", `sampled ${width}x${height} ${encoding}`, { timestamp_ms, width, height, encoding, mime_type, note });
      if (companion) {
        sendLive({ type: "frame_sample", frame: { timestamp_ms, width, height, encoding, mime_type, data_base64: sample.data_base64, note } });
      } else {
        // The workspace promises that only frame metadata leaves the machine.
        sendLive({ type: "frame_sample", frame: { timestamp_ms, width, height, encoding, mime_type, note } });
        addEntry("frame", "已采样当前画面", `采样到 ${width}x${height} 的 ${encoding.toUpperCase()} 帧。第一版只上传元数据事件，不保存原视频。`);
      }
    }, FRAME_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [cameraOn, camera.stream, video, companion, sendLive, recordEvent, addEntry]);

  // --- voice input
  const assistantTalking = () => live.current.draft !== null || ttsRef.current.isPlaying;
  const voice = useVADSTTController({
    onSpeechStart: () => {
      const s = speech.current;
      s.startedAt = Date.now();
      s.continues = 0;
      s.done = false;
      s.overAssistant = companion && assistantTalking();
      s.armed = s.overAssistant;
      const m = live.current.mode;
      addEntry("system", "正在聆听", m === "record_only" ? "记录模式下继续收集语音片段。" : "互动模式下已开始收集语音片段。");
      recordEvent("status", "microphone", "正在聆听", { mode: m, state: "speech_start" });
    },
    onSpeechContinue: () => {
      const s = speech.current;
      s.continues += 1;
      if (!s.armed || s.done) return;
      if (s.continues >= BARGE_IN_CONTINUES || Date.now() - s.startedAt >= BARGE_IN_MS) {
        s.done = true;
        s.armed = false;
        stopReply();
        if (live.current.mode === "interactive") sendLive({ type: "speech_status", status: "speech_start" });
      }
    },
    shouldSendToSTT: ({ duration }) => !(speech.current.overAssistant && !speech.current.done && duration < SHORT_SEGMENT_S),
    onSpeechEnd: () => {
      speech.current.armed = false;
      speech.current.continues = 0;
      speech.current.overAssistant = false;
    },
    onTranscription: (result) => {
      const text = result.text.trim();
      if (!text) return;
      const m = live.current.mode;
      addEntry("transcript", m === "record_only" ? "记录到新的语音片段" : "识别到新的互动语音", text);
      recordEvent("transcript", "microphone", text, {
        mode: m,
        is_final: result.is_final,
        confidence: result.confidence,
        processing_time: result.processing_time,
      });
      sendLive({ type: "transcript_chunk", text, is_final: result.is_final, confidence: result.confidence, processing_time: result.processing_time });
    },
    onError: (raw, cause) => {
      // A microphone that is missing or refused reads as such, not as the engine's wording.
      const device = deviceFailureOf(cause);
      const text = device ? voiceTexts(device === "missing" ? "microphoneMissing" : "microphoneRefused") : raw;
      addEntry("system", "语音输入异常", text);
      recordEvent("status", "system", text, { subsystem: "voice", status: "error" });
    },
  });
  const recording = voice.state.isRecording;

  const toggleMicrophone = useCallback(async () => {
    if (recording) {
      voice.stopRecording();
      addEntry("system", "麦克风已关闭", "停止语音观察。此前记录已保留在左侧流中。");
      recordEvent("status", "microphone", "麦克风已关闭", { recording: false });
      return;
    }
    setMicBusy(true);
    await voice.startRecording();
    // A start that failed was reported through the error callback; the session records what is true.
    if (voice.getState().isRecording) {
      addEntry("system", "麦克风已开启", companion ? "开始实时转写。" : "开始通过 VAD + STT 收集实时转写。");
      recordEvent("status", "microphone", "麦克风已开启", { recording: true });
    } else {
      recordEvent("status", "microphone", "麦克风已关闭", { recording: false });
    }
    setMicBusy(false);
  }, [recording, voice, addEntry, recordEvent, companion]);

  // --- mode
  const switchMode = useCallback(
    (next: CompanionMode) => {
      if (next === live.current.mode) return;
      live.current.mode = next;
      setModeState(next);
      if (next === "record_only") stopReply();
      const id = live.current.sessionId;
      if (id) companionApi.updateSession(id, { mode: next }).catch((error: unknown) => setSyncError(errorText(error, "陪伴模式切换同步失败")));
      recordEvent("mode_change", "user", `切换到${MODE_LABEL[next]}`, { mode: next });
      sendLive({ type: "mode_change", mode: next });
      if (!companion) {
        addEntry(
          "system",
          `已切换到${MODE_LABEL[next]}`,
          next === "interactive" ? "右侧保留 AI 对话面板，左侧持续显示陪伴观察流。" : "AI 不主动说话，只持续观察和记录，直到你切回互动或退出。",
        );
      }
    },
    [stopReply, setSyncError, recordEvent, sendLive, companion, addEntry],
  );

  // --- distractions
  const captureDistraction = useCallback(
    (text: string) => {
      setDistractions((prev) => {
        const next = [text, ...prev];
        live.current.distractions = next;
        return next;
      });
      addEntry("system", "已捕捉分心念头", text);
      recordEvent("note", "user", text, { category: "distraction_capture" });
      sendLive({ type: "note", content: text, category: "distraction_capture" });
    },
    [addEntry, recordEvent, sendLive],
  );

  // --- chat links (workspace)
  const reloadLinks = useCallback(async () => {
    const id = live.current.sessionId;
    if (!id) return;
    setLinksLoading(true);
    try {
      const detail = (await companionApi.getLinkedMessages(id)) as CompanionSessionDetail;
      setLinkedMessages(Array.isArray(detail.linked_messages) ? detail.linked_messages : []);
    } catch (error) {
      setSyncError(errorText(error, "关联聊天记录加载失败"));
    } finally {
      setLinksLoading(false);
    }
  }, [setSyncError]);

  const linkMessage = useCallback(
    async (messageId: string | undefined, relation: "context" | "followup") => {
      const id = live.current.sessionId;
      if (!id || !messageId || linkedIds.current.has(messageId)) return;
      linkedIds.current.add(messageId);
      try {
        const link = (await companionApi.linkMessage(id, { chat_message_id: messageId, relation_type: relation })) as CompanionMessageLink;
        setMessageLinks((prev) => (prev.some((l) => l.id === link.id) ? prev : [link, ...prev]));
        await reloadLinks();
      } catch (error) {
        linkedIds.current.delete(messageId);
        setSyncError(errorText(error, "陪伴会话消息关联失败"));
      }
    },
    [reloadLinks, setSyncError],
  );

  const onChatReply = useCallback(
    (content: string, meta: { userMessageId?: string; assistantMessageId?: string } | undefined) => {
      recordEvent("note", "assistant", content, { channel: "quick_chat_panel" });
      sendLive({ type: "note", content, source: "assistant", channel: "quick_chat_panel" });
      void linkMessage(meta?.userMessageId, "context").then(() => linkMessage(meta?.assistantMessageId, "followup"));
    },
    [recordEvent, sendLive, linkMessage],
  );

  const end = useCallback(async () => {
    if (ending) return;
    setEnding(true);
    if (recording) voice.stopRecording();
    cameraStop();
    setCameraOn(false);
    try {
      live.current.ended = true;
      await endRequest();
      const ws = socket.current;
      socket.current = null;
      if (ws) ws.close(1000, "companion_session_ended");
      router.push("/today");
    } catch (error) {
      live.current.ended = false;
      const text = errorText(error, "结束陪伴会话失败");
      setSyncError(text);
      addEntry("system", "结束陪伴会话失败", text);
      setEnding(false);
    }
  }, [ending, recording, voice, cameraStop, endRequest, router, setSyncError, addEntry]);

  return {
    mode,
    switchMode,
    feed,
    records,
    distractions,
    frameCount,
    sessionId,
    notice,
    syncError,
    connecting,
    ending,
    cameraOn,
    cameraStarting: camera.isStarting,
    micBusy,
    recording,
    channel,
    waiting,
    draft,
    replyState,
    runningSummary,
    finalSummary,
    messageLinks,
    linkedMessages,
    linksLoading,
    attachVideo,
    toggleCamera,
    toggleMicrophone,
    captureDistraction,
    onChatReply,
    end,
    tts,
  };
}
