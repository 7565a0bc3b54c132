"use client";

import { memo, type MouseEvent, type ReactElement, useMemo } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkBreaks from "remark-breaks";
import remarkGfm from "remark-gfm";
import { splitMarkdownBlocks } from "@/components/chat/markdown-blocks";
import { announceRefusedOpen } from "@/lib/native/open-refused";
import { isExternalUrl, openExternalUrl } from "@/lib/native/opener";

// Links in a reply leave the main window: the system browser opens them, the interface stays put. A
// link the opener may not open is shown to the user to copy rather than dropped.
function openLink(event: MouseEvent<HTMLAnchorElement>, href: string | undefined) {
  event.preventDefault();
  if (!href || !isExternalUrl(href)) return;
  openExternalUrl(href).catch((error: unknown) => {
    console.error("Failed to open link:", error);
    announceRefusedOpen(href);
  });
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
      <table className="border-collapse text-xs [&_td]:border [&_td]:border-line [&_td]:px-2 [&_th]:border [&_th]:border-line [&_th]:px-2">{children}</table>
    </div>
  ),
  img: ({ alt }) => <span>{alt}</span>,
};

const remarkPlugins = [remarkGfm, remarkBreaks];

// Rendered blocks by their text: a streamed reply re-renders only its last, growing block, and the
// finished message reuses what the stream already rendered.
const BLOCK_CACHE_LIMIT = 400;
const blockCache = new Map<string, ReactElement>();

function renderBlock(text: string): ReactElement {
  const cached = blockCache.get(text);
  if (cached) {
    blockCache.delete(text);
    blockCache.set(text, cached);
    return cached;
  }
  // Every line ending is a line break, as people type in a chat.
  const element = Markdown({ children: text, remarkPlugins, components, skipHtml: true });
  blockCache.set(text, element);
  if (blockCache.size > BLOCK_CACHE_LIMIT) blockCache.delete(blockCache.keys().next().value as string);
  return element;
}

const BLOCK_STYLE = { contentVisibility: "auto", containIntrinsicSize: "auto 120px" } as const;

// A block out of view is neither laid out nor painted, so a long reply costs only what is on screen.
const MarkdownBlock = memo(function MarkdownBlock({ text, alone }: { text: string; alone: boolean }) {
  if (alone) return renderBlock(text);
  return <div style={BLOCK_STYLE}>{renderBlock(text)}</div>;
});

export const ChatMarkdown = memo(function ChatMarkdown({ content }: { content: string }) {
  const blocks = useMemo(() => splitMarkdownBlocks(content), [content]);
  return (
    <div className="break-words text-sm leading-relaxed">
      {blocks.map((block, index) => (
        <MarkdownBlock key={index} text={block} alone={blocks.length === 1} />
      ))}
    </div>
  );
});
