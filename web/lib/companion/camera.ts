"use client";

// The camera for the companion: a stream the user switches on and off, and still frames taken from
// its preview.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "@/lib/errors/error-text";
import { type DeviceFailure, deviceFailureOf } from "@/lib/voice/device-errors";

export type FrameEncoding = "jpeg" | "webp" | "png";

export type FrameSample = {
  timestamp_ms: number;
  source: string;
  encoding: FrameEncoding;
  mime_type: string;
  width: number;
  height: number;
  data_base64: string;
  note?: string;
};

type CaptureOptions = { encoding?: FrameEncoding; maxWidth?: number; quality?: number; source?: string; note?: string };

export function captureFrameFromVideo(video: HTMLVideoElement, options: CaptureOptions = {}): FrameSample | null {
  const vw = video.videoWidth;
  const vh = video.videoHeight;
  if (!vw || !vh) return null;
  const encoding = options.encoding ?? "jpeg";
  const scale = Math.min(1, (options.maxWidth ?? vw) / vw);
  const width = Math.max(1, Math.round(vw * scale));
  const height = Math.max(1, Math.round(vh * scale));
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) return null;
  context.drawImage(video, 0, 0, width, height);
  const mime = `image/${encoding}`;
  const url = canvas.toDataURL(mime, options.quality ?? 0.75);
  const comma = url.indexOf(",");
  if (comma < 0) return null;
  return {
    timestamp_ms: Date.now(),
    source: options.source ?? "camera",
    encoding,
    mime_type: mime,
    width,
    height,
    data_base64: url.slice(comma + 1),
    note: options.note,
  };
}

type CameraOptions = { audio?: boolean | MediaTrackConstraints; video?: boolean | MediaTrackConstraints; autoStart?: boolean };

export function useCameraStream({ audio = false, video = true, autoStart = false }: CameraOptions = {}) {
  const [stream, setStream] = useState<MediaStream | null>(null);
  const [isStarting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Whether the last start failed because there is no camera or access to it was refused.
  const [failure, setFailure] = useState<DeviceFailure | null>(null);
  const current = useRef<MediaStream | null>(null);
  // One start at a time: a second start while the camera is being asked for is ignored. A stop (or the
  // component going away) during a start moves the generation on, so the stream that start brings is
  // stopped as it arrives instead of being kept.
  const starting = useRef(false);
  const generation = useRef(0);
  const constraints = useRef({ audio, video });
  useEffect(() => {
    constraints.current = { audio, video };
  });

  const start = useCallback(async (): Promise<MediaStream | null> => {
    if (typeof navigator === "undefined" || !navigator.mediaDevices?.getUserMedia) {
      setError("当前环境不支持摄像头访问");
      return null;
    }
    if (current.current) return current.current;
    if (starting.current) return null;
    starting.current = true;
    const mine = generation.current;
    setStarting(true);
    setError(null);
    setFailure(null);
    try {
      const got = await navigator.mediaDevices.getUserMedia(constraints.current);
      if (mine !== generation.current) {
        stopTracks(got);
        return null;
      }
      current.current = got;
      setStream(got);
      return got;
    } catch (e) {
      if (mine === generation.current) {
        setError(errorText(e, "无法启动摄像头"));
        setFailure(deviceFailureOf(e));
      }
      return null;
    } finally {
      if (mine === generation.current) {
        starting.current = false;
        setStarting(false);
      }
    }
  }, []);

  const stop = useCallback(() => {
    generation.current += 1;
    starting.current = false;
    stopTracks(current.current);
    current.current = null;
    setStream(null);
    setStarting(false);
    setError(null);
    setFailure(null);
  }, []);

  useEffect(() => {
    if (!autoStart) return;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the camera is an outside system started with the component
    void start();
    return stop;
  }, [autoStart, start, stop]);

  // The tracks never outlive the component, nor does a start still under way.
  useEffect(
    () => () => {
      generation.current += 1;
      stopTracks(current.current);
    },
    [],
  );

  return { stream, isActive: stream !== null, isStarting, error, failure, start, stop };
}

function stopTracks(stream: MediaStream | null) {
  stream?.getTracks().forEach((track) => track.stop());
}
