"use client";

// The companion's voice: the assistant's replies as they stream in and are spoken (speech output, the
// companion page only), the user's voice input with its transcripts, and talking over the assistant,
// which stops the reply in progress.
import { useTranslations } from "next-intl";
import { useCallback, useEffect, useMemo, useRef } from "react";
import type { SessionKit } from "@/components/companion/useSessionKit";
import { SESSION_TEXTS } from "@/lib/companion/texts";
import { useVADSTTController } from "@/lib/voice";
import { deviceFailureOf } from "@/lib/voice/device-errors";
import { useStreamingTTSPlayback } from "@/lib/voice/useStreamingTTSPlayback";

// Talking over the assistant stops it after this many continue events of the segment, or this long
// after the segment began, whichever comes first; a shorter segment begun over it is not transcribed.
const BARGE_IN_CONTINUES = 2;
const BARGE_IN_MS = 250;
const SHORT_SEGMENT_S = 0.8;

export type Replies = {
  // Drops the reply in progress and silences what is being spoken of it.
  stop: () => void;
  started: (turnId: string) => void;
  chunk: (turnId: string, content: string) => void;
  interrupted: (turnId: string) => void;
  final: (turnId: string, content: string) => void;
  // A whole reply at once.
  whole: (content: string) => void;
};

export function useCompanionVoice(kit: SessionKit) {
  const { store, companion, addEntry, recordEvent, link } = kit;
  const voiceTexts = useTranslations("VoiceInput.errors");

  // Speech output (the companion page only; the workspace never connects it). Its errors show only
  // when no other sync error does.
  const tts = useStreamingTTSPlayback({
    autoConnect: companion,
    onError: (text) => store.dispatch({ type: "syncError", text, unlessShown: true }),
  });
  const ttsRef = useRef(tts);
  useEffect(() => {
    ttsRef.current = tts;
  });

  const replies = useMemo<Replies>(() => {
    const stop = () => {
      ttsRef.current.interrupt();
      store.dispatch({ type: "replyStopped" });
    };
    const keep = (content: string) => {
      addEntry("assistant", SESSION_TEXTS.reply, content);
      recordEvent("note", "assistant", content, { category: "assistant_reply" });
    };
    return {
      stop,
      started: (turnId) => store.dispatch({ type: "replyStarted", turnId, at: Date.now() }),
      chunk: (turnId, content) => {
        if (!content) return;
        store.dispatch({ type: "replyChunk", turnId, content, at: Date.now() });
        ttsRef.current.consumeTextChunk(content);
      },
      interrupted: (turnId) => {
        if (!turnId || turnId === store.getState().draft?.turnId) stop();
      },
      final: (turnId, content) => {
        const draft = store.getState().draft;
        store.dispatch({ type: "replyStopped" });
        if (!content.trim()) return;
        // Only what the streamed draft has not already said is spoken.
        if (!ttsRef.current.muted) {
          const said = draft && draft.turnId === turnId ? draft.content : "";
          ttsRef.current.consumeTextChunk(said && content.startsWith(said) ? content.slice(said.length) : content, { isFinal: true });
        }
        keep(content);
      },
      whole: (content) => {
        if (!content.trim()) return;
        if (!ttsRef.current.muted) ttsRef.current.consumeTextChunk(content, { isFinal: true });
        keep(content);
      },
    };
  }, [store, addEntry, recordEvent]);

  // The segment being spoken: when it began, how many continue events it had, whether it began over
  // the assistant and whether it has stopped the assistant yet.
  const segment = useRef({ startedAt: 0, continues: 0, overAssistant: false, armed: false, done: false });
  const voice = useVADSTTController({
    onSpeechStart: () => {
      const s = segment.current;
      s.startedAt = Date.now();
      s.continues = 0;
      s.done = false;
      s.overAssistant = companion && (store.getState().draft !== null || ttsRef.current.isPlaying);
      s.armed = s.overAssistant;
      const mode = store.getState().mode;
      addEntry("system", SESSION_TEXTS.listening, SESSION_TEXTS.listeningDetail(mode));
      recordEvent("status", "microphone", SESSION_TEXTS.listening, { mode, state: "speech_start" });
    },
    onSpeechContinue: () => {
      const s = segment.current;
      s.continues += 1;
      if (!s.armed || s.done) return;
      if (s.continues >= BARGE_IN_CONTINUES || Date.now() - s.startedAt >= BARGE_IN_MS) {
        s.done = true;
        s.armed = false;
        replies.stop();
        if (store.getState().mode === "interactive") link.send({ type: "speech_status", status: "speech_start" });
      }
    },
    shouldSendToSTT: ({ duration }) => !(segment.current.overAssistant && !segment.current.done && duration < SHORT_SEGMENT_S),
    onSpeechEnd: () => {
      const s = segment.current;
      s.armed = false;
      s.continues = 0;
      s.overAssistant = false;
    },
    onTranscription: (result) => {
      const text = result.text.trim();
      if (!text) return;
      const mode = store.getState().mode;
      const { is_final, confidence, processing_time } = result;
      addEntry("transcript", SESSION_TEXTS.transcriptTitle(mode), text);
      recordEvent("transcript", "microphone", text, { mode, is_final, confidence, processing_time });
      link.send({ type: "transcript_chunk", text, is_final, confidence, processing_time });
    },
    onError: (raw, cause) => {
      // A microphone that is missing or refused reads as such, not as the engine's wording.
      const device = deviceFailureOf(cause);
      const text = device ? voiceTexts(device === "missing" ? "microphoneMissing" : "microphoneRefused") : raw;
      addEntry("system", SESSION_TEXTS.voiceFailed, text);
      recordEvent("status", "system", text, { subsystem: "voice", status: "error" });
    },
  });
  const recording = voice.state.isRecording;
  const { startRecording, stopRecording, getState: voiceState } = voice;

  const toggleMicrophone = useCallback(async () => {
    if (voiceState().isRecording) {
      stopRecording();
      addEntry("system", SESSION_TEXTS.micOff, SESSION_TEXTS.micOffDetail);
      recordEvent("status", "microphone", SESSION_TEXTS.micOff, { recording: false });
      return;
    }
    store.dispatch({ type: "micBusy", busy: true });
    await startRecording();
    // A start that failed was reported through the error callback; the session records what is true.
    if (voiceState().isRecording) {
      addEntry("system", SESSION_TEXTS.micOn, companion ? SESSION_TEXTS.micOnDetail : SESSION_TEXTS.workspaceMicOnDetail);
      recordEvent("status", "microphone", SESSION_TEXTS.micOn, { recording: true });
    } else {
      recordEvent("status", "microphone", SESSION_TEXTS.micOff, { recording: false });
    }
    store.dispatch({ type: "micBusy", busy: false });
  }, [store, companion, addEntry, recordEvent, startRecording, stopRecording, voiceState]);

  const stopMicrophone = useCallback(() => {
    if (voiceState().isRecording) stopRecording();
  }, [stopRecording, voiceState]);

  return { tts, replies, recording, toggleMicrophone, stopMicrophone };
}
