"use client";
// The app's request store, given to every page from one place: each test that renders a page gets a
// store of its own, and a quit (the last window closed, the tray's Quit, the session ending) leaves the
// focused field (its save-on-leave runs), sends the writes still pending and waits for those under way,
// within the moment the shell gives pages.
import { createContext, type ReactNode, useContext, useEffect, useState } from "react";
import { beforeShellClose } from "@/lib/native/bridge";
import { guardFallThroughClicks } from "@/lib/requests/press";
import { beforeQuit } from "@/lib/requests/quit";
import { RequestStore } from "@/lib/requests/requests";

const RequestStoreContext = createContext<RequestStore | null>(null);

export function RequestsProvider({ children, store }: { children: ReactNode; store?: RequestStore }) {
  const [own] = useState(() => store ?? new RequestStore());
  useEffect(() => beforeShellClose(() => beforeQuit(own)), [own]);
  // Every page's controls: the rest of a double-click never presses what was under the control it began on.
  useEffect(() => guardFallThroughClicks(document), []);
  return <RequestStoreContext.Provider value={own}>{children}</RequestStoreContext.Provider>;
}

export function useRequestStore(): RequestStore {
  const store = useContext(RequestStoreContext);
  if (!store) throw new Error("useRequestStore needs a RequestsProvider above it");
  return store;
}
