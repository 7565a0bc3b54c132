"use client";

// The camera: switched on and off by the user, shown in the page's preview, and sampled every eight
// seconds while it is on. A camera that cannot start leaves it off and says why: a missing or refused
// camera in the catalog's words, as the microphone does.
import { useTranslations } from "next-intl";
import { useCallback, useEffect, useState } from "react";
import type { SessionKit } from "@/components/companion/useSessionKit";
import { captureFrameFromVideo, useCameraStream } from "@/lib/companion/camera";
import { SESSION_TEXTS } from "@/lib/companion/texts";

export const FRAME_INTERVAL_MS = 8000;

const CONSTRAINTS = { audio: false, video: { facingMode: "user", width: { ideal: 960 }, height: { ideal: 540 } } };

// The preview element is the page's, outside React's state.
function showStream(video: HTMLVideoElement, stream: MediaStream | null) {
  if (video.srcObject !== stream) video.srcObject = stream;
}

export function useFrameSampling(kit: SessionKit, { cameraOn }: { cameraOn: boolean }) {
  const t = useTranslations("Companion.camera");
  const camera = useCameraStream(CONSTRAINTS);
  const [video, attachVideo] = useState<HTMLVideoElement | null>(null);
  const { start: startCamera, stop: stopCamera, stream } = camera;

  const toggleCamera = useCallback(async () => {
    const { store, companion, link, addEntry, recordEvent } = kit;
    if (store.getState().cameraOn) {
      stopCamera();
      store.dispatch({ type: "camera", on: false });
      if (companion) link.send({ type: "camera_state", enabled: false });
      addEntry("system", SESSION_TEXTS.cameraOff, SESSION_TEXTS.cameraOffDetail);
      recordEvent("status", "camera", SESSION_TEXTS.cameraOff, { enabled: false });
      return;
    }
    const started = await startCamera();
    if (!started) return;
    store.dispatch({ type: "camera", on: true });
    if (companion) link.send({ type: "camera_state", enabled: true });
    addEntry("system", SESSION_TEXTS.cameraOn, SESSION_TEXTS.cameraOnDetail);
    recordEvent("status", "camera", SESSION_TEXTS.cameraOn, { enabled: true });
  }, [kit, startCamera, stopCamera]);

  // The camera is off and its stream released, as the end of the session needs.
  const releaseCamera = useCallback(() => {
    stopCamera();
    kit.store.dispatch({ type: "camera", on: false });
  }, [kit, stopCamera]);

  useEffect(() => {
    if (video) showStream(video, stream);
  }, [video, stream]);

  useEffect(() => {
    if (!cameraOn || !stream || !video) return;
    const { store, companion, link, addEntry, recordEvent } = kit;
    const timer = setInterval(() => {
      const sample = captureFrameFromVideo(video, {
        maxWidth: 640,
        quality: 0.7,
        note: store.getState().mode === "interactive" ? "interactive_sample" : "record_only_sample",
      });
      if (!sample) return;
      store.dispatch({ type: "frameSampled" });
      const { width, height, encoding, mime_type, timestamp_ms, note } = sample;
      recordEvent("frame_observation", "camera", SESSION_TEXTS.frameEvent(width, height, encoding), { timestamp_ms, width, height, encoding, mime_type, note });
      if (companion) {
        link.send({ type: "frame_sample", frame: { timestamp_ms, width, height, encoding, mime_type, data_base64: sample.data_base64, note } });
      } else {
        // The workspace promises that only frame metadata leaves the machine.
        link.send({ type: "frame_sample", frame: { timestamp_ms, width, height, encoding, mime_type, note } });
        addEntry("frame", SESSION_TEXTS.frameSampled, SESSION_TEXTS.frameDetail(width, height, encoding));
      }
    }, FRAME_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [kit, cameraOn, stream, video]);

  const failure = camera.failure ? t(camera.failure === "missing" ? "missing" : "refused") : camera.error;
  return { attachVideo, toggleCamera, releaseCamera, cameraStarting: camera.isStarting, cameraFailure: failure };
}
