// Script body (for a driver's execute, or a page function) answering the editor line the caret is on and
// the caret's place in it: {line, offset}, or null without a collapsed caret in a line.
export const CARET_IN_LINE = `const sel = getSelection();
  const line = sel.focusNode && (sel.focusNode.nodeType === 1 ? sel.focusNode : sel.focusNode.parentElement).closest(".cm-line");
  if (!line || !sel.isCollapsed) return null;
  const before = document.createRange(); before.selectNodeContents(line); before.setEnd(sel.focusNode, sel.focusOffset);
  return { line: line.textContent, offset: before.toString().length };`;
