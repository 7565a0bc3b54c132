// Keeps the conversation scrolled to its newest line as it grows, except while older history is put in
// front, when the view stays where the reader was.
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";

// `ready`: the first load is done; `changes`: whatever makes the list grow at its end.
export function useStickToBottom(ready: boolean, changes: readonly unknown[]) {
  const listRef = useRef<HTMLDivElement>(null);
  const prepending = useRef(false);
  const firstScrollDone = useRef(false);

  const scrollToBottom = useCallback(() => {
    const list = listRef.current;
    if (!list || prepending.current) return;
    if (!firstScrollDone.current) {
      // A hidden panel has no height yet: the first scroll waits until it has one.
      if (list.clientHeight === 0) return;
      firstScrollDone.current = true;
      list.scrollTop = list.scrollHeight;
      return;
    }
    list.scrollTo({ top: list.scrollHeight, behavior: "instant" });
  }, []);

  useLayoutEffect(() => {
    if (ready) scrollToBottom();
    // The changes are the triggers themselves, listed by the caller.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, scrollToBottom, ...changes]);

  useEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (!firstScrollDone.current && ready) scrollToBottom();
    });
    observer.observe(list);
    return () => observer.disconnect();
  }, [ready, scrollToBottom]);

  // Before older messages go in front: the returned function, told whether any did, puts the view back
  // over the same messages in the next frame.
  const keepPlace = useCallback(() => {
    const list = listRef.current;
    const oldHeight = list?.scrollHeight ?? 0;
    prepending.current = true;
    return (prepended: boolean) => {
      if (!prepended) {
        prepending.current = false;
        return;
      }
      requestAnimationFrame(() => {
        if (listRef.current) listRef.current.scrollTop = listRef.current.scrollHeight - oldHeight;
        prepending.current = false;
      });
    };
  }, []);

  return { listRef, keepPlace };
}
