"use client";

// The quick timer: a countdown of up to 60 minutes set on a dial. Each page that offers it wraps its
// content in its own <QuickTimerProvider>; <QuickTimerPanel> (the dial) and <QuickTimerToast> (the floating
// indicator) reach it through useQuickTimer(). The timer lives as long as the provider does.
//
//   <QuickTimerProvider>
//     <Page />                       // may open <QuickTimerPanel onCancel onStarted /> in a dialog
//     <QuickTimerToast />            // shows itself while a timer is active
//   </QuickTimerProvider>

import { createContext, type PointerEvent as ReactPointerEvent, type ReactNode, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import {
  angleChange,
  angleForMinutes,
  clampMinutes,
  INITIAL_TIMER_MINUTES,
  minutesForAngle,
  pointerAngle,
  presetRotation,
  progressArcD,
  snapAngle,
  timerLabel,
} from "@/components/quick-timer/dial";
import { createAlarmPlayer, createAudioContext, DIAL_CLICK, playClick, PRESET_CLICK, resumeAudioContext } from "@/components/quick-timer/sounds";
import { settingsApi } from "@/lib/api/endpoints";
import { ensureRuntimeUserSettings, isQuickTimerAlarmSoundEnabled, isQuickTimerOperationSoundEnabled } from "@/lib/settings/runtime-user-settings";

export const ALARM_REPEAT_MS = 15_000;
export const OVERTIME_LIMIT_SECONDS = 60;

export type QuickTimerValue = {
  currentTimerMinutes: number;
  dialRotation: number;
  progressArcD: string;
  isDialDragging: boolean;
  toastVisible: boolean;
  timerPaused: boolean;
  timerDone: boolean;
  toastTimeLabel: string;
  onDialPointerDown: (event: ReactPointerEvent<HTMLElement>) => void;
  onDialPointerMove: (event: ReactPointerEvent<HTMLElement>) => void;
  onDialPointerUp: (event: ReactPointerEvent<HTMLElement>) => void;
  setPresetMinutes: (minutes: number, options?: { silent?: boolean }) => void;
  start: () => void;
  pauseToggle: () => void;
  stop: () => void;
};

const QuickTimerContext = createContext<QuickTimerValue | null>(null);

export function useQuickTimer(): QuickTimerValue {
  const value = useContext(QuickTimerContext);
  if (!value) throw new Error("useQuickTimer must be used within <QuickTimerProvider>.");
  return value;
}

type Interval = ReturnType<typeof setInterval> | null;

type TimerState = {
  minutes: number;
  angle: number;
  rotation: number;
  dragging: boolean;
  toastVisible: boolean;
  remaining: number;
  paused: boolean;
  done: boolean;
  overtime: number;
};

const INITIAL_STATE: TimerState = {
  minutes: INITIAL_TIMER_MINUTES,
  angle: angleForMinutes(INITIAL_TIMER_MINUTES),
  rotation: angleForMinutes(INITIAL_TIMER_MINUTES),
  dragging: false,
  toastVisible: false,
  remaining: 0,
  paused: false,
  done: false,
  overtime: 0,
};

export function QuickTimerProvider({ children }: { children: ReactNode }) {
  // Timer callbacks read and write the record in the ref; every change also becomes the rendered snapshot.
  const state = useRef<TimerState>(INITIAL_STATE);
  const [s, setSnapshot] = useState<TimerState>(INITIAL_STATE);
  const countdown = useRef<Interval>(null);
  const overtimeTimer = useRef<Interval>(null);
  const alarmTimer = useRef<Interval>(null);
  const audio = useRef<AudioContext | null>(null);
  const alarm = useRef(createAlarmPlayer());

  const update = useCallback((patch: Partial<TimerState>) => {
    state.current = { ...state.current, ...patch };
    setSnapshot(state.current);
  }, []);

  const audioContext = useCallback((): AudioContext | null => {
    if (!audio.current) audio.current = createAudioContext();
    resumeAudioContext(audio.current);
    return audio.current;
  }, []);

  const clear = (timer: { current: Interval }) => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  };

  const stop = useCallback(() => {
    clear(countdown);
    clear(overtimeTimer);
    clear(alarmTimer);
    update({ toastVisible: false, paused: false, done: false, overtime: 0 });
  }, [update]);

  const playAlarm = useCallback(() => {
    if (!isQuickTimerAlarmSoundEnabled()) return;
    alarm.current.play(audio.current);
  }, []);

  const timeUp = useCallback(() => {
    clear(countdown);
    update({ remaining: 0, done: true, paused: false, overtime: 0 });
    playAlarm();
    alarmTimer.current = setInterval(playAlarm, ALARM_REPEAT_MS);
    overtimeTimer.current = setInterval(() => {
      const overtime = state.current.overtime + 1;
      if (overtime >= OVERTIME_LIMIT_SECONDS) stop();
      else update({ overtime });
    }, 1000);
  }, [playAlarm, stop, update]);

  const runCountdown = useCallback(() => {
    clear(countdown);
    countdown.current = setInterval(() => {
      const remaining = state.current.remaining - 1;
      if (remaining <= 0) timeUp();
      else update({ remaining });
    }, 1000);
  }, [timeUp, update]);

  const start = useCallback(() => {
    const context = audioContext();
    if (isQuickTimerAlarmSoundEnabled()) void alarm.current.load(context);
    clear(overtimeTimer);
    clear(alarmTimer);
    update({ toastVisible: true, paused: false, done: false, overtime: 0, remaining: state.current.minutes * 60 });
    runCountdown();
  }, [audioContext, runCountdown, update]);

  const pauseToggle = useCallback(() => {
    const s = state.current;
    if (!s.toastVisible || s.done) return;
    if (countdown.current !== null) {
      clear(countdown);
      update({ paused: true });
    } else {
      update({ paused: false });
      runCountdown();
    }
  }, [runCountdown, update]);

  const setPresetMinutes = useCallback(
    (minutes: number, options: { silent?: boolean } = {}) => {
      const value = clampMinutes(minutes);
      const angle = angleForMinutes(value);
      update({ minutes: value, angle, rotation: presetRotation(angle, state.current.rotation) });
      if (!options.silent && isQuickTimerOperationSoundEnabled()) playClick(audioContext(), PRESET_CLICK);
    },
    [audioContext, update],
  );

  const onDialPointerDown = useCallback(
    (event: ReactPointerEvent<HTMLElement>) => {
      try {
        event.currentTarget.setPointerCapture(event.pointerId);
      } catch {
        // a pointer that cannot be captured still drags while it stays over the dial
      }
      audioContext();
      update({ dragging: true });
    },
    [audioContext, update],
  );

  const onDialPointerMove = useCallback(
    (event: ReactPointerEvent<HTMLElement>) => {
      if (!state.current.dragging) return;
      const box = event.currentTarget.getBoundingClientRect();
      const dx = event.clientX - (box.left + box.width / 2);
      const dy = event.clientY - (box.top + box.height / 2);
      const snapped = snapAngle(pointerAngle(dx, dy));
      const previous = state.current.angle;
      if (snapped === previous) return;
      if (isQuickTimerOperationSoundEnabled()) playClick(audio.current, DIAL_CLICK);
      update({
        rotation: state.current.rotation + angleChange(previous, snapped),
        angle: snapped,
        minutes: minutesForAngle(snapped),
      });
    },
    [update],
  );

  const onDialPointerUp = useCallback(() => update({ dragging: false }), [update]);

  useEffect(() => {
    void ensureRuntimeUserSettings(() => settingsApi.getPreferences());
    return () => {
      clear(countdown);
      clear(overtimeTimer);
      clear(alarmTimer);
      const context = audio.current;
      audio.current = null;
      context?.close().catch(() => undefined);
    };
  }, []);

  const value = useMemo<QuickTimerValue>(
    () => ({
      currentTimerMinutes: s.minutes,
      dialRotation: s.rotation,
      progressArcD: progressArcD(s.angle),
      isDialDragging: s.dragging,
      toastVisible: s.toastVisible,
      timerPaused: s.paused,
      timerDone: s.done,
      toastTimeLabel: timerLabel(s.remaining, s.done, s.overtime),
      onDialPointerDown,
      onDialPointerMove,
      onDialPointerUp,
      setPresetMinutes,
      start,
      pauseToggle,
      stop,
    }),
    [s, onDialPointerDown, onDialPointerMove, onDialPointerUp, setPresetMinutes, start, pauseToggle, stop],
  );

  return <QuickTimerContext.Provider value={value}>{children}</QuickTimerContext.Provider>;
}
