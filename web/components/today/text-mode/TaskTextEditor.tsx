"use client";

import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentLess, indentMore, indentWithTab } from "@codemirror/commands";
import { bracketMatching, defaultHighlightStyle, foldGutter, foldKeymap, indentOnInput, syntaxHighlighting } from "@codemirror/language";
import { lintKeymap } from "@codemirror/lint";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { Compartment, EditorState, Prec, Transaction } from "@codemirror/state";
import {
  crosshairCursor,
  drawSelection,
  dropCursor,
  EditorView,
  gutters,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  rectangularSelection,
} from "@codemirror/view";
import { useEffect, useMemo, useRef, useState } from "react";
import type { TaskTextDiagnostic, TaskTextDocument, TaskTextHeaderLabels } from "@/lib/checklist/types";
import { caretRest } from "@/components/today/text-mode/caret-rest";
import { countDoneLines, doneLinesAfter } from "@/components/today/text-mode/done-count";
import { headerProtectionFilter } from "@/components/today/text-mode/header-protection";
import { decorationInputs, setDecorationInputs, taskTextDecorations } from "@/components/today/text-mode/line-marks";
import { taskTextMarkdown } from "@/components/today/text-mode/markdown-runs";
import { changesBetween, externalChange } from "@/components/today/text-mode/text-changes";

export type BadgeState = "synced" | "syncing" | "error" | "dirty";

export type EditorLabels = {
  editorAriaLabel: string;
  lineCountSuffix?: string;
  completedCountSuffix?: string;
  linesShort?: string;
  changesShort?: string;
  newTaskHint?: string;
  doneHint?: string;
  enterHint?: string;
  tabHint?: string;
  // How to leave the editor by keyboard, since Tab indents inside it; shown on every screen size.
  leaveHint?: string;
};

export type TextDiff = { isDirty: boolean; changedLineCount: number; addedLineCount: number; removedLineCount: number };

export type EditorChange = { text: string; document: () => TaskTextDocument; diff: () => TextDiff; isComposing: boolean };

export function textDifference(baseText: string, draftText: string): TextDiff {
  const base = baseText.replace(/\r\n?/g, "\n").split("\n");
  const draft = draftText.replace(/\r\n?/g, "\n").split("\n");
  let changed = 0;
  for (let i = 0; i < Math.max(base.length, draft.length); i++) if (base[i] !== draft[i]) changed++;
  return {
    isDirty: base.join("\n") !== draft.join("\n"),
    changedLineCount: changed,
    addedLineCount: Math.max(0, draft.length - base.length),
    removedLineCount: Math.max(0, base.length - draft.length),
  };
}

// Lines whose box is ticked: "[x]" or "[X]" after the indentation, followed by white space. One scan
// over the text, without cutting it into lines, as it runs on every keystroke.
const DONE_LINE = /(?:^|\n)[^\S\n]*\[[xX]\][^\S\n]/gu;

export function statusCounts(text: string): { lines: number; done: number } {
  let lines = 1;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) lines++;
  let done = 0;
  DONE_LINE.lastIndex = 0;
  while (DONE_LINE.exec(text)) done++;
  return { lines, done };
}

type Props = {
  value: string;
  baseText: string;
  headerLabels: TaskTextHeaderLabels;
  diagnostics: TaskTextDiagnostic[];
  syncState: BadgeState;
  statusLabels: Record<BadgeState, string>;
  labels: EditorLabels;
  parse: (text: string) => TaskTextDocument;
  onChange: (change: EditorChange) => void;
  onCommit: () => void;
  // A key that moves the focus out of the editor to what `onLeaveKey` chooses (true when it did), and
  // the id of what the editor's content is also described by (a notice beside it).
  leaveKey?: string;
  onLeaveKey?: () => boolean;
  describedBy?: string;
};

// The editor's content points at the hint that says how to leave it.
const LEAVE_HINT_ID = "task-text-leave-hint";
const contentAttributes = (ariaLabel: string, describedBy?: string) =>
  EditorView.contentAttributes.of({
    "aria-label": ariaLabel,
    "aria-describedby": describedBy ? `${LEAVE_HINT_ID} ${describedBy}` : LEAVE_HINT_ID,
    spellcheck: "false",
  });

const BADGE_DOT: Record<BadgeState, string> = {
  synced: "bg-emerald-500",
  syncing: "bg-amber-500",
  error: "bg-red-500",
  dirty: "bg-sky-500",
};

export function TaskTextEditor({
  value,
  baseText,
  headerLabels,
  diagnostics,
  syncState,
  statusLabels,
  labels,
  parse,
  onChange,
  onCommit,
  leaveKey,
  onLeaveKey,
  describedBy,
}: Props) {
  const host = useRef<HTMLDivElement>(null);
  const overlay = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const attributes = useRef(new Compartment());
  const callbacks = useRef({ onChange, onCommit, onLeaveKey, parse, baseText, headerLabels });
  // The text last reported by the editor: the draft coming back with it needs no comparison with the document.
  const reported = useRef<string | null>(null);
  useEffect(() => {
    callbacks.current = { onChange, onCommit, onLeaveKey, parse, baseText, headerLabels };
  });
  // The status line's counts, kept by the editor from each change's own lines rather than read from the
  // whole text on every key.
  const [counts, setCounts] = useState(() => statusCounts(value));

  // The editor is made once; later property changes reach it through transactions.
  useEffect(() => {
    if (!host.current) return;
    let composedPending = false;
    // The band is placed in the editor's own measure cycle: reading the layout straight after each key
    // would force a layout of the whole page on every keystroke.
    const overlayMeasure = {
      key: overlay,
      read: (view: EditorView) => {
        const lineHeight = view.defaultLineHeight || parseFloat(getComputedStyle(view.contentDOM).lineHeight) || 28;
        const line = view.state.doc.lineAt(view.state.selection.main.head).number;
        const top = view.documentPadding.top + (line - 1) * lineHeight - view.scrollDOM.scrollTop;
        const gutter = view.dom.querySelector(".cm-gutters")?.getBoundingClientRect().width ?? 0;
        const left = host.current ? view.scrollDOM.getBoundingClientRect().left - host.current.getBoundingClientRect().left + gutter : 0;
        return { lineHeight, top, left };
      },
      write: ({ lineHeight, top, left }: { lineHeight: number; top: number; left: number }) => {
        const band = overlay.current;
        if (!band) return;
        band.style.height = `${lineHeight}px`;
        band.style.transform = `translateY(${top}px)`;
        band.style.left = `${left}px`;
        band.style.opacity = "1";
      },
    };
    const placeOverlay = (view: EditorView) => view.requestMeasure(overlayMeasure);
    let done = 0;
    const count = (lines: number) => setCounts((previous) => (previous.lines === lines && previous.done === done ? previous : { lines, done }));
    const report = (view: EditorView) => {
      const text = view.state.doc.toString();
      reported.current = text;
      callbacks.current.onChange({
        text,
        document: () => callbacks.current.parse(text),
        diff: () => textDifference(callbacks.current.baseText, text),
        isComposing: false,
      });
    };
    const view = new EditorView({
      parent: host.current,
      state: EditorState.create({
        doc: value,
        extensions: [
          lineNumbers(),
          // Lines wrap, so nothing scrolls sideways for the gutter to stay put against; a sticky gutter
          // as tall as the day is a layer of its own that the engine redraws whenever a line wraps.
          gutters({ fixed: false }),
          highlightActiveLineGutter(),
          highlightSpecialChars(),
          history(),
          foldGutter(),
          drawSelection(),
          caretRest(),
          dropCursor(),
          EditorState.allowMultipleSelections.of(true),
          indentOnInput(),
          syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
          bracketMatching(),
          closeBrackets(),
          autocompletion(),
          rectangularSelection(),
          crosshairCursor(),
          highlightActiveLine(),
          highlightSelectionMatches(),
          Prec.high(
            keymap.of([
              { key: "Tab", run: indentMore, shift: indentLess, preventDefault: true },
              { key: "Mod-s", run: () => (callbacks.current.onCommit(), true), preventDefault: true },
              ...(leaveKey ? [{ key: leaveKey, run: () => callbacks.current.onLeaveKey?.() ?? false }] : []),
            ]),
          ),
          keymap.of([
            ...closeBracketsKeymap,
            ...defaultKeymap,
            ...searchKeymap,
            ...historyKeymap,
            ...foldKeymap,
            ...completionKeymap,
            ...lintKeymap,
            indentWithTab,
          ]),
          taskTextMarkdown(),
          EditorState.tabSize.of(2),
          EditorView.lineWrapping,
          attributes.current.of(contentAttributes(labels.editorAriaLabel, describedBy)),
          decorationInputs.init(() => ({ labels: headerLabels, diagnostics })),
          EditorState.transactionFilter.of(headerProtectionFilter((state) => state.field(decorationInputs).labels)),
          taskTextDecorations,
          EditorView.domEventHandlers({
            compositionend: (_event, editor) => {
              // The text typed through an input method is reported once the composition has settled.
              setTimeout(() => {
                if (composedPending && !editor.composing) {
                  composedPending = false;
                  report(editor);
                }
              }, 0);
              return false;
            },
            scroll: (_event, editor) => {
              placeOverlay(editor);
              return false;
            },
          }),
          EditorView.updateListener.of((update) => {
            if (update.docChanged) {
              done = doneLinesAfter(done, update.startState.doc, update.changes, update.state.doc);
              count(update.state.doc.lines);
            }
            const external = update.transactions.some((tr) => tr.annotation(externalChange));
            if (update.docChanged && !external) {
              if (update.view.composing) composedPending = true;
              else {
                composedPending = false;
                report(update.view);
              }
            }
            if (update.selectionSet || update.docChanged || update.viewportChanged || update.geometryChanged) placeOverlay(update.view);
          }),
        ],
      }),
    });
    viewRef.current = view;
    done = countDoneLines(view.state.doc);
    count(view.state.doc.lines);
    const onResize = () => placeOverlay(view);
    window.addEventListener("resize", onResize);
    placeOverlay(view);
    return () => {
      window.removeEventListener("resize", onResize);
      view.destroy();
      viewRef.current = null;
    };
    // Made once per mount; the effects below carry later changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A draft from outside (the service's tidied copy after a save, a new snapshot) is applied as the
  // smallest changes that give it, so the caret and the selection are carried through them and the next
  // key lands where the user left off. It is not an edit of the user's: not reported, not undone.
  useEffect(() => {
    const view = viewRef.current;
    if (!view || value === reported.current) return;
    const current = view.state.doc.toString();
    if (current !== value) {
      const { main, ranges } = view.state.selection;
      const caret = ranges.length === 1 && main.empty ? main.head : null;
      view.dispatch({
        changes: changesBetween(current, value, caret),
        annotations: [externalChange.of(true), Transaction.addToHistory.of(false)],
      });
    }
    reported.current = value;
  }, [value]);

  useEffect(() => {
    viewRef.current?.dispatch({ effects: setDecorationInputs.of({ labels: headerLabels, diagnostics }) });
  }, [headerLabels, diagnostics]);

  useEffect(() => {
    viewRef.current?.dispatch({
      effects: attributes.current.reconfigure(contentAttributes(labels.editorAriaLabel, describedBy)),
    });
  }, [labels.editorAriaLabel, describedBy]);

  // The change count is shown only without a done-count text; it compares every line, so it is skipped otherwise.
  const withChangeCount = !labels.completedCountSuffix;
  const changed = useMemo(() => (withChangeCount ? textDifference(baseText, value).changedLineCount : 0), [withChangeCount, baseText, value]);
  const hints = [labels.newTaskHint, labels.doneHint, labels.enterHint, labels.tabHint].filter((hint): hint is string => Boolean(hint));
  return (
    // No rounded clip around the editor: the engine clips a scrolling layer to rounded corners through a mask
    // as tall as the whole day, drawn again on every frame. Only the band, which can reach a corner, is
    // clipped to the box's rounded top; the rest stays inside the corners on its own.
    <div className="task-text-editor grid gap-0 rounded-2xl border border-line bg-surface focus-within:border-brand-deep focus-within:ring-2 focus-within:ring-brand/30">
      <div className="relative overflow-hidden">
        <div aria-hidden className="pointer-events-none absolute inset-0 z-0 overflow-hidden rounded-t-[15px]">
          <div ref={overlay} className="task-text-active-line absolute top-0 right-0 opacity-0" />
        </div>
        <div ref={host} className="relative z-[1]" data-testid="task-text-editor" />
      </div>
      <div
        className="flex flex-wrap items-center justify-between gap-x-4 gap-y-1 border-t border-line px-4 py-2 text-xs text-muted"
        data-testid="task-text-status"
      >
        <div className="flex items-center gap-3">
          <span>{labels.lineCountSuffix ? `${counts.lines} ${labels.lineCountSuffix}` : `${labels.linesShort ?? "L"}${counts.lines}`}</span>
          <span>{labels.completedCountSuffix ? `${counts.done} ${labels.completedCountSuffix}` : `${labels.changesShort ?? "Δ"}${changed}`}</span>
          <span className="inline-flex items-center gap-1.5">
            <span className={`h-2 w-2 rounded-full ${BADGE_DOT[syncState]}`} aria-hidden />
            {statusLabels[syncState]}
          </span>
        </div>
        <div className="hidden items-center gap-3 font-mono sm:flex">
          {hints.map((hint) => (
            <span key={hint}>{hint}</span>
          ))}
        </div>
        {labels.leaveHint ? (
          <p id={LEAVE_HINT_ID} className="w-full font-mono">
            {labels.leaveHint}
          </p>
        ) : null}
      </div>
      <style jsx global>{`
        /* The editor scrolls inside its own box: a page as tall as a long day has the engine lay out,
           composite and paint the whole of it on every key. */
        .task-text-editor .cm-editor {
          min-height: 76vh;
          height: 76vh;
          background: transparent;
          font-size: 15px;
        }
        .task-text-editor .cm-editor.cm-focused {
          outline: none;
        }
        .task-text-editor .cm-scroller {
          overflow: auto;
          font-family: "IBM Plex Mono", "Cascadia Code", "SFMono-Regular", "Noto Sans SC", monospace;
          line-height: 1.85;
        }
        .task-text-editor .cm-content {
          caret-color: #f97316;
          padding: 12px 0;
        }
        .task-text-editor .cm-cursor {
          border-left-color: #f97316;
          border-left-width: 2px;
        }
        .task-text-editor .cm-gutters {
          width: 3.25rem;
          background: transparent;
          border-right: 1px solid var(--app-line);
          color: var(--app-muted);
        }
        .task-text-editor .cm-lineNumbers {
          flex: 1;
        }
        .task-text-editor .cm-lineNumbers .cm-gutterElement {
          text-align: right;
          padding-right: 0.6rem;
        }
        .task-text-editor .cm-foldGutter {
          display: none !important;
        }
        .task-text-editor .cm-activeLine,
        .task-text-editor .cm-activeLineGutter {
          background: transparent;
        }
        .task-text-editor .task-text-active-line {
          background: rgb(249 115 22 / 0.08);
          border-left: 3px solid #f97316;
          transition: transform 80ms ease-out;
        }
        .task-text-editor .cm-taskTextHeader {
          font-weight: 700;
          color: var(--app-ink);
        }
        .task-text-editor .cm-taskTextHeaderWidget {
          font-weight: 700;
          color: var(--color-brand-deep);
          user-select: none;
          pointer-events: none;
        }
        .task-text-editor .cm-taskTextDepth-1 {
          padding-left: calc(6px + 1.75rem);
        }
        .task-text-editor .cm-taskTextDepth-2 {
          padding-left: calc(6px + 3.5rem);
        }
        .task-text-editor .cm-taskTextLine-step,
        .task-text-editor .cm-taskTextLine-substep {
          color: var(--app-muted);
        }
        .task-text-editor .cm-taskTextDiagnosticLine {
          background: rgb(220 38 38 / 0.04);
        }
        .task-text-editor .cm-taskTextDiagnosticRange {
          text-decoration: wavy underline #dc2626;
          text-underline-offset: 3px;
          background: rgb(220 38 38 / 0.08);
        }
      `}</style>
    </div>
  );
}
