"use client";

import { useEffect, useState, useSyncExternalStore } from "react";
import { API_BASE_URL } from "@/lib/api/base-url";
import { TtsPlayback, type TtsState } from "@/lib/voice/tts";

export type StreamingTtsOptions = {
  apiBaseUrl?: string;
  autoConnect?: boolean;
  initialMuted?: boolean;
  playbackGapMs?: number;
  onError?: (text: string) => void;
};

const SERVER_STATE: TtsState = { status: "disconnected", error: null, muted: false, isPlaying: false };

// Speaks reply text as it streams in: consumeTextChunk feeds it, interrupt() stops everything queued or
// playing, setMuted(true) silences it. With autoConnect the synthesis socket lives as long as the component.
export function useStreamingTTSPlayback({
  apiBaseUrl = API_BASE_URL,
  autoConnect = true,
  initialMuted = false,
  playbackGapMs,
  onError,
}: StreamingTtsOptions = {}) {
  const [player] = useState(() => new TtsPlayback({ apiBaseUrl, initialMuted, playbackGapMs, onError }));
  useEffect(() => {
    player.setOptions({ apiBaseUrl, initialMuted, playbackGapMs, onError });
  });
  const state = useSyncExternalStore(player.subscribe, player.getState, () => SERVER_STATE);
  useEffect(() => {
    if (autoConnect) player.connect();
    return () => player.dispose();
  }, [player, autoConnect]);
  return {
    muted: state.muted,
    setMuted: player.setMuted,
    isPlaying: state.isPlaying,
    isConnected: state.status === "connected" || state.status === "synthesizing",
    ttsStatus: state.status,
    error: state.error,
    consumeTextChunk: player.consumeTextChunk,
    flushTextBuffer: player.flushTextBuffer,
    interrupt: player.interrupt,
    connect: player.connect,
  };
}
