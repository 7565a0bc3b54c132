// A bare page around the chat panel (web/components/chat), bundled for the browser tests and the
// benchmark: the real panel inside the real message catalogs, talking to the service the bundle names.
import { NextIntlClientProvider } from "next-intl";
import { createElement as h, useState } from "react";
import { createRoot } from "react-dom/client";
import { QuickChatPanel } from "@/components/chat/QuickChatPanel";
import { RequestsProvider } from "@/lib/requests/provider";
import enUS from "@/messages/en-US.json";
import zhCN from "@/messages/zh-CN.json";

const params = new URLSearchParams(window.location.search);
const locale = params.get("locale") === "zh-CN" ? "zh-CN" : "en-US";
const responses = [];
window.__chatResponses = responses;

function Harness() {
  const [pendingAction, setPendingAction] = useState(null);
  window.__chatPending = setPendingAction;
  return h(
    "div",
    { style: { height: "100vh", display: "flex", flexDirection: "column" } },
    h(QuickChatPanel, {
      pendingAction,
      onPendingActionConsumed: () => setPendingAction(null),
      onAIResponse: (content, context, meta) => responses.push({ content, context, meta }),
    }),
  );
}

createRoot(document.querySelector("#root")).render(
  h(RequestsProvider, null, h(NextIntlClientProvider, { locale, messages: locale === "zh-CN" ? zhCN : enUS, timeZone: "UTC" }, h(Harness))),
);
