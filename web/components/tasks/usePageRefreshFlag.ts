"use client";

import { useEffect, useRef } from "react";
import { consumePageRefreshRequest, type RefreshPage } from "@/lib/tasks/refresh";

// Reloads when another page asked for it: checked on mount, on window focus and when the page shows again.
export function usePageRefreshFlag(page: RefreshPage, reload: () => void) {
  const latest = useRef(reload);
  useEffect(() => {
    latest.current = reload;
  }, [reload]);
  useEffect(() => {
    const check = () => {
      if (consumePageRefreshRequest(page)) latest.current();
    };
    const onVisible = () => {
      if (document.visibilityState === "visible") check();
    };
    check();
    window.addEventListener("focus", check);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", check);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [page]);
}
