"use client";
// Runs `load` once the mount has committed (so a mount that strict mode takes back sends nothing) and again
// whenever it changes; leaving calls off the owner's load of `key`.
import { useEffect } from "react";
import type { Requests } from "@/lib/requests/requests";

export function useLoadAfterMount(requests: Requests, key: string, load: () => Promise<unknown>) {
  useEffect(() => {
    let live = true;
    void Promise.resolve().then(() => {
      if (live) void load();
    });
    return () => {
      live = false;
      requests.cancel(key);
    };
  }, [load, requests, key]);
}
