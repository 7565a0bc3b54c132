"use client";

// The companion session behind both companion pages, put together from one hook per concern over one
// state store: opening or restoring the session (useSessionOpening), the live channel
// (useLiveChannel), camera sampling (useFrameSampling), voice in and out (useCompanionVoice) and the
// older workspace's chat links (useWorkspaceLinks). Here: the mode switch, distractions and the end of
// the session, by the end button or by leaving the page. The companion page ("companion") speaks replies
// and lets the user talk over them; the older workspace ("workspace") shows summaries, keeps every feed
// entry and links chat messages to the session.
import { useRouter } from "next/navigation";
import { useCallback, useEffect } from "react";
import { useCompanionVoice } from "@/components/companion/useCompanionVoice";
import { useFrameSampling } from "@/components/companion/useFrameSampling";
import { useLiveChannel } from "@/components/companion/useLiveChannel";
import { type SessionKit, useSessionKit } from "@/components/companion/useSessionKit";
import { useSessionOpening } from "@/components/companion/useSessionOpening";
import { useWorkspaceLinks } from "@/components/companion/useWorkspaceLinks";
import { companionApi } from "@/lib/api/endpoints";
import { beforeShellClose } from "@/lib/native/bridge";
import type { CompanionMode } from "@/lib/companion/records";
import type { Variant } from "@/lib/companion/session-state";
import { companionSummary, workspaceSummary } from "@/lib/companion/summary";
import { SESSION_TEXTS } from "@/lib/companion/texts";
import { errorText } from "@/lib/errors/error-text";

// The end request for the session as the store holds it now, with the summary of what happened.
function endRequest({ store, companion }: SessionKit) {
  const { sessionId, taskId, mode, feed, distractions, frameCount } = store.getState();
  if (!sessionId) return Promise.resolve();
  const input = { taskId, mode, feed, distractions, frameCount };
  return companionApi.endSession(sessionId, {
    summary_content: companion ? companionSummary(input) : workspaceSummary(input),
    summary_payload_json: { sampled_frame_count: frameCount, distraction_count: distractions.length, feed_count: feed.length },
  });
}

export function useCompanionSession({ variant, taskId, ready }: { variant: Variant; taskId: string | null; ready: boolean }) {
  const router = useRouter();
  const { kit, state } = useSessionKit(variant);
  const { store, companion, addEntry, recordEvent, link } = kit;
  const { sessionId } = state;

  useSessionOpening(kit, { taskId, ready, notice: state.notice });
  const voice = useCompanionVoice(kit);
  useLiveChannel(kit, { sessionId, taskId, replies: voice.replies });
  const camera = useFrameSampling(kit, { cameraOn: state.cameraOn });
  const onChatReply = useWorkspaceLinks(kit);
  const { releaseCamera } = camera;
  const { stopMicrophone } = voice;
  const stopReply = voice.replies.stop;

  // Leaving the page without the end button still ends the session with its summary, and so does
  // closing the desktop window or quitting, which unmount nothing: the shell waits a moment for the end
  // request before the window goes. Keyed by the session, so it is armed only once there is one to end.
  useEffect(() => {
    if (!sessionId) return;
    const leave = () => {
      const now = store.getState();
      if (now.ended || now.sessionId !== sessionId) return Promise.resolve();
      store.dispatch({ type: "endStarted", byButton: false });
      return endRequest(kit).catch(() => store.dispatch({ type: "endFailed", byButton: false }));
    };
    const removeCloseHandler = beforeShellClose(() => {
      releaseCamera();
      return leave();
    });
    return () => {
      removeCloseHandler();
      void leave();
    };
  }, [kit, store, sessionId, releaseCamera]);

  const switchMode = useCallback(
    (next: CompanionMode) => {
      const { mode, sessionId: id } = store.getState();
      if (next === mode) return;
      store.dispatch({ type: "mode", mode: next });
      if (next === "record_only") stopReply();
      if (id)
        companionApi
          .updateSession(id, { mode: next })
          .catch((error: unknown) => store.dispatch({ type: "syncError", text: errorText(error, SESSION_TEXTS.modeSyncFailed) }));
      recordEvent("mode_change", "user", SESSION_TEXTS.modeEvent(next), { mode: next });
      link.send({ type: "mode_change", mode: next });
      if (!companion) addEntry("system", SESSION_TEXTS.modeSwitched(next), SESSION_TEXTS.workspaceModeDetail(next));
    },
    [store, stopReply, recordEvent, link, companion, addEntry],
  );

  const captureDistraction = useCallback(
    (text: string) => {
      store.dispatch({ type: "distraction", text });
      addEntry("system", SESSION_TEXTS.distractionCaptured, text);
      recordEvent("note", "user", text, { category: "distraction_capture" });
      link.send({ type: "note", content: text, category: "distraction_capture" });
    },
    [store, addEntry, recordEvent, link],
  );

  const end = useCallback(async () => {
    if (store.getState().ending) return;
    store.dispatch({ type: "endStarted", byButton: true });
    stopMicrophone();
    releaseCamera();
    try {
      await endRequest(kit);
      link.close("companion_session_ended");
      router.push("/today");
    } catch (error) {
      store.dispatch({ type: "endFailed", byButton: true });
      const text = errorText(error, SESSION_TEXTS.endFailed);
      store.dispatch({ type: "syncError", text });
      addEntry("system", SESSION_TEXTS.endFailed, text);
    }
  }, [kit, store, link, router, stopMicrophone, releaseCamera, addEntry]);

  return {
    mode: state.mode,
    switchMode,
    feed: state.feed,
    records: state.records,
    distractions: state.distractions,
    frameCount: state.frameCount,
    sessionId,
    notice: state.notice,
    syncError: state.syncError,
    connecting: state.connecting,
    ending: state.ending,
    cameraOn: state.cameraOn,
    cameraStarting: camera.cameraStarting,
    cameraFailure: camera.cameraFailure,
    micBusy: state.micBusy,
    recording: voice.recording,
    channel: state.channel,
    waiting: state.waiting,
    draft: state.draft,
    replyState: state.replyState,
    runningSummary: state.runningSummary,
    finalSummary: state.finalSummary,
    messageLinks: state.messageLinks,
    linkedMessages: state.linkedMessages,
    linksLoading: state.linksLoading,
    attachVideo: camera.attachVideo,
    toggleCamera: camera.toggleCamera,
    toggleMicrophone: voice.toggleMicrophone,
    captureDistraction,
    onChatReply,
    end,
    tts: voice.tts,
  };
}
