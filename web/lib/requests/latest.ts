"use client";
// The newest value of a render for callbacks that outlive it. A leaf module: both the loads (hooks.ts)
// and the presses (press.ts) use it, and neither may import the other's chain.
import { useLayoutEffect, useRef } from "react";

// The newest value of `value`, for callbacks that must not restart an effect when it changes. Set while
// the render is committed, not after: a press that lands between a commit and its passive effects (a
// busy machine, a reply's render) acts on what is on screen, not on the render before.
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
