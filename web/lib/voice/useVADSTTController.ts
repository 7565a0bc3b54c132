"use client";

import { useEffect, useState, useSyncExternalStore } from "react";
import { API_BASE_URL } from "@/lib/api/base-url";
import { INITIAL_VOICE_STATE, VadSttController, type VoiceControllerOptions } from "@/lib/voice/controller";

// Voice input for a component: startRecording() opens the sockets when needed, waits up to 3 s for the
// speech-to-text socket and records; every final transcript reaches options.onTranscription (merge it
// into a field with applyTranscript). Errors are reported through options.onError and state.error, never
// raised. The sockets close when the component unmounts.
export function useVADSTTController(options: VoiceControllerOptions = {}, apiBaseUrl: string = API_BASE_URL) {
  const [controller] = useState(() => new VadSttController(options, apiBaseUrl));
  // The newest callbacks are used from the next socket message on.
  useEffect(() => {
    controller.setOptions(options);
  });
  const state = useSyncExternalStore(controller.subscribe, controller.getState, () => INITIAL_VOICE_STATE);
  useEffect(() => () => controller.dispose(), [controller]);
  return {
    state,
    // The state as it is now, for code that runs after an await.
    getState: controller.getState,
    startRecording: controller.startRecording,
    stopRecording: controller.stopRecording,
    clearTranscriptions: controller.clearTranscriptions,
    connect: controller.connect,
    disconnect: controller.disconnect,
  };
}
