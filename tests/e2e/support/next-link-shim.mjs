// next/link outside a Next.js page: a plain anchor.
import { createElement } from "react";

export default function Link({ href, children, prefetch: _prefetch, ...rest }) {
  return createElement("a", { href: typeof href === "string" ? href : String(href), ...rest }, children);
}
