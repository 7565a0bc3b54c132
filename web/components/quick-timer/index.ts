// The quick timer: wrap a page in <QuickTimerProvider>, show <QuickTimerPanel> (in a dialog) to set and
// start it, and place <QuickTimerToast> once inside the provider. useQuickTimer() reads and drives it.
export { QuickTimerProvider, useQuickTimer, type QuickTimerValue } from "@/components/quick-timer/QuickTimerProvider";
export { QuickTimerPanel, QUICK_TIMER_PRESETS } from "@/components/quick-timer/QuickTimerPanel";
export { QuickTimerToast } from "@/components/quick-timer/QuickTimerToast";
