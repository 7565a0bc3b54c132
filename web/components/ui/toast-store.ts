"use client";

import { type ComponentPropsWithoutRef, type ReactElement, type ReactNode, useSyncExternalStore } from "react";
import type * as ToastPrimitive from "@radix-ui/react-toast";

export const TOAST_LIMIT = 3;
export const TOAST_REMOVE_DELAY_MS = 5000;

type PrimitiveProps = Omit<ComponentPropsWithoutRef<typeof ToastPrimitive.Root>, "title">;

export type ToastFields = PrimitiveProps & {
  title?: ReactNode;
  description?: ReactNode;
  action?: ReactElement;
  variant?: "default" | "destructive";
};

export type ToasterToast = ToastFields & { id: string; open: boolean; onOpenChange: (open: boolean) => void };

type State = { toasts: ToasterToast[] };

export type ToastAction =
  | { type: "ADD_TOAST"; toast: ToasterToast }
  | { type: "UPDATE_TOAST"; toast: Partial<ToasterToast> & { id: string } }
  | { type: "DISMISS_TOAST"; toastId?: string }
  | { type: "REMOVE_TOAST"; toastId?: string };

let counter = 0;
function nextId(): string {
  counter = counter >= Number.MAX_SAFE_INTEGER ? 0 : counter + 1;
  return String(counter);
}

const removals = new Map<string, ReturnType<typeof setTimeout>>();

function scheduleRemoval(id: string) {
  if (removals.has(id)) return;
  removals.set(
    id,
    setTimeout(() => {
      removals.delete(id);
      dispatch({ type: "REMOVE_TOAST", toastId: id });
    }, TOAST_REMOVE_DELAY_MS),
  );
}

export function toastReducer(state: State, action: ToastAction): State {
  switch (action.type) {
    case "ADD_TOAST":
      return { toasts: [action.toast, ...state.toasts].slice(0, TOAST_LIMIT) };
    case "UPDATE_TOAST":
      return { toasts: state.toasts.map((t) => (t.id === action.toast.id ? { ...t, ...action.toast } : t)) };
    case "DISMISS_TOAST":
      return {
        toasts: state.toasts.map((t) => (action.toastId === undefined || t.id === action.toastId ? { ...t, open: false } : t)),
      };
    case "REMOVE_TOAST":
      return { toasts: action.toastId === undefined ? [] : state.toasts.filter((t) => t.id !== action.toastId) };
  }
}

// One store per page document, shared by every caller.
let memory: State = { toasts: [] };
const listeners = new Set<() => void>();

function dispatch(action: ToastAction) {
  if (action.type === "DISMISS_TOAST") {
    // The removal is scheduled here, outside the reducer, so the reducer stays pure.
    const ids = action.toastId === undefined ? memory.toasts.map((t) => t.id) : [action.toastId];
    ids.forEach(scheduleRemoval);
  }
  memory = toastReducer(memory, action);
  listeners.forEach((listener) => listener());
}

export function dismiss(toastId?: string) {
  dispatch({ type: "DISMISS_TOAST", toastId });
}

export function toast(fields: ToastFields) {
  const id = nextId();
  const update = (props: Partial<ToasterToast>) => dispatch({ type: "UPDATE_TOAST", toast: { ...props, id } });
  dispatch({
    type: "ADD_TOAST",
    toast: {
      ...fields,
      id,
      open: true,
      onOpenChange: (open) => {
        if (!open) dismiss(id);
      },
    },
  });
  return { id, dismiss: () => dismiss(id), update };
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const snapshot = () => memory;

export function useToast() {
  const state = useSyncExternalStore(subscribe, snapshot, snapshot);
  return { toasts: state.toasts, toast, dismiss };
}
