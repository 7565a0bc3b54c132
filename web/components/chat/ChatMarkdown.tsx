"use client";

import { memo, type MouseEvent } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkBreaks from "remark-breaks";
import remarkGfm from "remark-gfm";
import { isExternalUrl, openExternalUrl } from "@/lib/native/opener";

// Links in a reply leave the main window: the system browser opens them, the interface stays put.
function openLink(event: MouseEvent<HTMLAnchorElement>, href: string | undefined) {
  event.preventDefault();
  if (!href || !isExternalUrl(href)) return;
  openExternalUrl(href).catch((error: unknown) => console.error("Failed to open link:", error));
}

const components: Components = {
  a: ({ href, children }) => (
    <a
      href={href && isExternalUrl(href) ? href : undefined}
      target="_blank"
      rel="noopener noreferrer"
      onClick={(event) => openLink(event, href)}
      className="text-brand-deep underline underline-offset-2"
    >
      {children}
    </a>
  ),
  pre: ({ children }) => <pre className="my-2 overflow-x-auto rounded-lg bg-black/5 p-2 text-xs dark:bg-white/10">{children}</pre>,
  code: ({ children, className }) => <code className={`font-mono text-[0.85em] ${className ?? ""}`}>{children}</code>,
  ul: ({ children }) => <ul className="my-1 list-disc pl-5">{children}</ul>,
  ol: ({ children }) => <ol className="my-1 list-decimal pl-5">{children}</ol>,
  p: ({ children }) => <p className="my-1 first:mt-0 last:mb-0">{children}</p>,
  table: ({ children }) => (
    <div className="my-2 overflow-x-auto">
      <table className="border-collapse text-xs [&_td]:border [&_td]:border-line [&_td]:px-2 [&_th]:border [&_th]:border-line [&_th]:px-2">
        {children}
      </table>
    </div>
  ),
  img: ({ alt }) => <span>{alt}</span>,
};

// Every line ending is a line break, as people type in a chat.
export const ChatMarkdown = memo(function ChatMarkdown({ content }: { content: string }) {
  return (
    <div className="break-words text-sm leading-relaxed">
      <ReactMarkdown remarkPlugins={[remarkGfm, remarkBreaks]} components={components} skipHtml>
        {content}
      </ReactMarkdown>
    </div>
  );
});
