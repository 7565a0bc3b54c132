// The event-replay debug section of the local-runtime page, as the page shows it when its debug flag is
// on, inside the real message catalog, talking to the service the bundle names.
import { NextIntlClientProvider } from "next-intl";
import { createElement as h } from "react";
import { createRoot } from "react-dom/client";
import { AgentReplayDebugSection } from "@/components/local-runtime/AgentReplayDebugSection";
import enUS from "@/messages/en-US.json";

createRoot(document.querySelector("#root")).render(h(NextIntlClientProvider, { locale: "en-US", messages: enUS, timeZone: "UTC" }, h(AgentReplayDebugSection)));
