"use client";

import { useEffect, useRef } from "react";
import { consumePageRefreshRequest, PAGE_REFRESH_EVENT, type RefreshPage } from "@/lib/tasks/refresh";

// Reloads when another page asked for it: checked on mount, on window focus, when the page shows again
// and when the flag is set while the page is shown.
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
    const onRequest = (event: Event) => {
      if ((event as CustomEvent).detail === page) check();
    };
    check();
    window.addEventListener("focus", check);
    window.addEventListener(PAGE_REFRESH_EVENT, onRequest);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("focus", check);
      window.removeEventListener(PAGE_REFRESH_EVENT, onRequest);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [page]);
}
