"use client";

import { createContext, type ReactNode, useContext, useEffect, useMemo, useRef, useSyncExternalStore } from "react";

export const THEME_STORAGE_KEY = "larkspan-theme";
export type ThemeChoice = "light" | "dark" | "auto";
export type EffectiveTheme = "light" | "dark";

export type ThemeContextValue = {
  theme: ThemeChoice;
  effectiveTheme: EffectiveTheme;
  setTheme: (theme: ThemeChoice) => void;
};

const outside: ThemeContextValue = { theme: "auto", effectiveTheme: "light", setTheme: () => undefined };
const ThemeContext = createContext<ThemeContextValue>(outside);

const DARK_QUERY = "(prefers-color-scheme: dark)";

export function readStoredTheme(value: string | null): ThemeChoice {
  return value === "light" || value === "dark" ? value : "auto";
}

// The stored choice, read once per page and kept in step with setTheme.
let choice: ThemeChoice | null = null;
const choiceListeners = new Set<() => void>();

function subscribeChoice(listener: () => void) {
  choiceListeners.add(listener);
  return () => {
    choiceListeners.delete(listener);
  };
}

function readChoice(): ThemeChoice {
  choice ??= readStoredTheme(window.localStorage.getItem(THEME_STORAGE_KEY));
  return choice;
}

function setTheme(next: ThemeChoice) {
  window.localStorage.setItem(THEME_STORAGE_KEY, next);
  choice = next;
  choiceListeners.forEach((listener) => listener());
}

function subscribeSystem(listener: () => void) {
  if (typeof window.matchMedia !== "function") return () => undefined;
  const query = window.matchMedia(DARK_QUERY);
  query.addEventListener("change", listener);
  return () => query.removeEventListener("change", listener);
}

function systemIsDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

// The first render matches the exported page ("auto", light); the head script has already set
// data-theme, and the stored choice takes over once the page runs.
export function ThemeProvider({ children }: { children: ReactNode }) {
  const theme = useSyncExternalStore(subscribeChoice, readChoice, () => "auto" as const);
  const systemDark = useSyncExternalStore(subscribeSystem, systemIsDark, () => false);
  // Only "auto" follows the system; a chosen theme ignores its changes.
  const effectiveTheme: EffectiveTheme = theme === "auto" ? (systemDark ? "dark" : "light") : theme;

  // The hydrating render shows the exported defaults, which the head script has already corrected on
  // the page: writing them would flash the wrong theme, so the first run leaves data-theme alone.
  const hydrated = useRef(false);
  useEffect(() => {
    if (!hydrated.current) {
      hydrated.current = true;
      return;
    }
    document.documentElement.setAttribute("data-theme", effectiveTheme);
  }, [effectiveTheme]);

  const value = useMemo(() => ({ theme, effectiveTheme, setTheme }), [theme, effectiveTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  return useContext(ThemeContext);
}

// Tests start each case from the stored value.
export function resetThemeChoiceForTests() {
  choice = null;
}
