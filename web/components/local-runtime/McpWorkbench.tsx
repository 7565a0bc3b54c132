"use client";

import { useLocale, useTranslations } from "next-intl";
import { useCallback, useEffect, useMemo, useState } from "react";
import {
  draftToolArguments,
  type McpSelection,
  NO_MCP_SELECTION,
  parseToolArguments,
  resolveMcpSelection,
  serverTools,
  toolResultPreview,
} from "@/components/local-runtime/mcp-rules";
import { Badge, Button, ErrorBox, fieldClassName, Muted, Panel, PanelHeader, Pre } from "@/components/local-runtime/ui";
import { cn } from "@/components/ui/cn";
import { toast } from "@/components/ui/toast-store";
import { formatLocalizedDateTime, formatLocalizedNumber } from "@/lib/locale/format";
import { failureText, getLocalMcpCatalog, invokeLocalMcpTool, type LocalMcpCatalog, type LocalMcpServerCatalog } from "@/lib/native/local-agent";
import { usePress } from "@/lib/requests/press";
import type { BadgeTone } from "@/lib/native/local-process";
import { useRequests } from "@/lib/requests/hooks";

const CATALOG_KEY = "mcp-catalog";
const pairKeyOf = (s: McpSelection) => `${s.server}\u0000${s.tool}`;

export function LocalMcpWorkbench({ daemonRunning, refreshNonce = 0 }: { daemonRunning: boolean; refreshNonce?: number }) {
  const t = useTranslations("LocalRuntime.mcpWorkbench");
  const locale = useLocale();
  const [catalog, setCatalog] = useState<LocalMcpCatalog | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // One state for the pair, changed only by functional updates: a catalog reply then keeps the pair as
  // it stands when the reply is applied, never the one that was selected when the load began.
  const [selection, setSelection] = useState<McpSelection>(NO_MCP_SELECTION);
  const [argsText, setArgsText] = useState("{}");
  // A result belongs to the pair it was asked for; one that lands after the user moved on is not shown.
  const [result, setResult] = useState<{ pair: string; value: unknown } | null>(null);
  const serverName = selection.server;
  const toolName = selection.tool;
  const pairKey = pairKeyOf(selection);
  const shownResult = result !== null && result.pair === pairKey ? result : null;
  const resultPreview = useMemo(() => (shownResult === null ? null : toolResultPreview(shownResult.value)), [shownResult]);

  const requests = useRequests();
  const load = useCallback(
    async (refresh: boolean) => {
      if (!daemonRunning) {
        requests.cancel(CATALOG_KEY);
        setLoading(false);
        setCatalog(null);
        setError(null);
        setSelection(NO_MCP_SELECTION);
        setResult(null);
        return;
      }
      setLoading(true);
      setError(null);
      const outcome = await requests.load(CATALOG_KEY, () => getLocalMcpCatalog({ refresh }));
      // A newer load (or the page going) took its place.
      if (outcome.status === "cancelled") return;
      setLoading(false);
      if (outcome.status === "ok") {
        const value = outcome.value ?? {};
        setCatalog(value);
        setSelection((current) => resolveMcpSelection(value, current));
      } else {
        setCatalog(null);
        setSelection(NO_MCP_SELECTION);
        setError(failureText(outcome.error));
      }
    },
    [daemonRunning, requests],
  );

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a load marks itself busy before it asks the daemon
    void load(false);
  }, [load, refreshNonce, serverName, toolName]);

  const servers = catalog && Array.isArray(catalog.servers) ? catalog.servers : [];
  const server = servers.find((s) => s.name === serverName) ?? null;
  const tools = serverTools(server);
  const tool = tools.find((x) => x.name === toolName) ?? null;

  // A new server/tool pair gets its own draft and loses the previous result.
  const [draftedPair, setDraftedPair] = useState(pairKey);
  if (draftedPair !== pairKey) {
    setDraftedPair(pairKey);
    setArgsText(draftToolArguments(tool));
    setResult(null);
  }
  const chooseServer = (name: string) => {
    const nextTools = serverTools(servers.find((s) => s.name === name));
    setSelection((current) => {
      if (current.server === name) return current;
      return { server: name, tool: nextTools.some((x) => x.name === current.tool) ? current.tool : (nextTools[0]?.name ?? "") };
    });
  };
  const chooseTool = (name: string) => setSelection((current) => (current.tool === name ? current : { ...current, tool: name }));

  const invocation = usePress(async () => {
    if (!server || !tool) return;
    const parsed = parseToolArguments(argsText);
    if (!parsed.ok) {
      if (parsed.reason === "json") toast({ title: t("toasts.invalidJsonTitle"), description: parsed.message, variant: "destructive" });
      else toast({ title: t("toasts.invalidArgsTitle"), description: t("toasts.invalidArgsDescription"), variant: "destructive" });
      return;
    }
    const pair = pairKey;
    try {
      const reply = await invokeLocalMcpTool(server.name, tool.name, parsed.value);
      setResult({ pair, value: reply });
      toast({ title: t("toasts.invokeSuccessTitle"), description: `${server.name} / ${tool.name}` });
    } catch (failure) {
      const message = failureText(failure);
      setResult({ pair, value: { ok: false, error: message } });
      toast({ title: t("toasts.invokeFailedTitle"), description: message, variant: "destructive" });
    }
  });
  const invoking = invocation.pending;

  const stateBadge = (s: LocalMcpServerCatalog): { tone: BadgeTone; label: string } => {
    if (s.error || s.discovery_state === "error") return { tone: "red", label: t("state.error") };
    const state = s.discovery_state ?? "";
    const label = t.has(`state.${state}`) ? t(`state.${state}`) : state;
    return { tone: state === "ready" ? "emerald" : state === "cached" ? "amber" : "slate", label };
  };
  const date = (value: string | null | undefined) =>
    value ? (formatLocalizedDateTime(value, locale, { dateStyle: "medium", timeStyle: "short" }) ?? value) : "";
  const generatedAt = catalog?.generated_at ? formatLocalizedDateTime(catalog.generated_at, locale, { dateStyle: "medium", timeStyle: "short" }) : null;
  const toolTotal = servers.reduce((sum, s) => sum + (typeof s.tool_count === "number" ? s.tool_count : 0), 0);

  let body;
  if (!daemonRunning) body = <Muted>{t("daemonNotRunning")}</Muted>;
  else if (error) body = <ErrorBox testId="mcp-error">{error}</ErrorBox>;
  else
    body = (
      <div className="grid gap-4">
        <div className="flex flex-wrap gap-2 text-xs">
          <Badge>{t("labels.servers", { count: servers.length })}</Badge>
          <Badge>{t("labels.tools", { count: toolTotal })}</Badge>
          {generatedAt ? <Badge tone="slateLight">{t("labels.generatedAt", { value: generatedAt })}</Badge> : null}
        </div>
        {servers.length === 0 ? (
          <Muted>{loading ? "…" : t("empty.noCatalog")}</Muted>
        ) : (
          <div className="grid gap-4 lg:grid-cols-[minmax(0,1fr)_minmax(0,1fr)]">
            <div className="grid content-start gap-3">
              <ul className="grid gap-2">
                {servers.map((s) => {
                  const badge = stateBadge(s);
                  return (
                    <li key={s.name}>
                      <button
                        type="button"
                        data-testid="mcp-server"
                        onClick={() => chooseServer(s.name)}
                        className={cn(
                          "grid w-full gap-1 rounded-xl border border-line p-3 text-left text-sm",
                          s.name === serverName && "border-brand bg-brand/8",
                        )}
                      >
                        <span className="flex flex-wrap items-center gap-2">
                          <span className="font-medium text-ink">{s.label || s.name}</span>
                          <span className="font-mono text-xs text-muted">{s.name}</span>
                          <Badge tone={badge.tone}>{badge.label}</Badge>
                        </span>
                        <span className="text-xs text-muted">
                          {s.transport} · {t("labels.tools", { count: s.tool_count ?? 0 })}
                        </span>
                        {s.description ? <span className="text-xs text-muted">{s.description}</span> : null}
                        <span className="flex flex-wrap gap-x-3 text-xs break-all text-muted">
                          <span>{t("labels.source", { value: s.source ?? "" })}</span>
                          <span>{s.cached ? t("labels.cached") : t("labels.live")}</span>
                          {s.command ? <span>{t("labels.command", { value: s.command })}</span> : null}
                          {s.url ? <span>{t("labels.url", { value: s.url })}</span> : null}
                        </span>
                      </button>
                    </li>
                  );
                })}
              </ul>
              <div className="rounded-xl border border-line p-3">
                <div className="mb-2 flex flex-wrap items-center justify-between gap-2">
                  <h3 className="text-sm font-semibold text-ink">{t("sections.tools")}</h3>
                  {server?.discovered_at ? <span className="text-xs text-muted">{t("labels.discoveredAt", { value: date(server.discovered_at) })}</span> : null}
                </div>
                {!server ? (
                  <Muted>{t("empty.noServer")}</Muted>
                ) : tools.length === 0 ? (
                  <div className="grid gap-1 text-sm">
                    <span className="text-ink">{server.label || server.name}</span>
                    <Muted>{t("empty.noTools")}</Muted>
                    {server.error?.message ? <ErrorBox>{server.error.message}</ErrorBox> : null}
                  </div>
                ) : (
                  <ul className="grid gap-1.5">
                    {tools.map((x) => (
                      <li key={x.name}>
                        <button
                          type="button"
                          data-testid="mcp-tool"
                          onClick={() => chooseTool(x.name)}
                          className={cn(
                            "grid w-full gap-0.5 rounded-lg border border-line px-3 py-2 text-left text-sm",
                            x.name === toolName && "border-brand bg-brand/8",
                          )}
                        >
                          <span className="font-medium text-ink">
                            {x.title || x.name} <span className="font-mono text-xs text-muted">{x.name}</span>
                          </span>
                          <span className="text-xs text-muted">{x.description || t("empty.noToolDescription")}</span>
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </div>
            </div>
            <div className="grid min-w-0 content-start gap-3">
              <div className="flex flex-wrap items-center justify-between gap-2">
                <div>
                  <h3 className="text-sm font-semibold text-ink">{t("sections.invoke")}</h3>
                  <p className="text-xs text-muted">{t("invokeDescription")}</p>
                </div>
                <Button disabled={!tool || invoking} onClick={() => setArgsText(draftToolArguments(tool))}>
                  {t("buttons.generateDraft")}
                </Button>
              </div>
              {server ? (
                <div className="grid grid-cols-2 gap-2 text-xs">
                  <div className="rounded-lg border border-line p-2">
                    <p className="text-muted">{t("labels.server")}</p>
                    <p className="font-medium text-ink">{server.label || server.name}</p>
                    {server.server_info?.title ? <p className="text-muted">{server.server_info.title}</p> : null}
                  </div>
                  <div className="rounded-lg border border-line p-2">
                    <p className="text-muted">{t("labels.protocol")}</p>
                    <p className="font-medium text-ink">{server.protocol_version || t("labels.protocolUnavailable")}</p>
                  </div>
                </div>
              ) : null}
              <textarea
                data-testid="mcp-arguments"
                className={cn(fieldClassName, "min-h-28 font-mono")}
                value={argsText}
                placeholder={t("placeholders.arguments")}
                onChange={(e) => setArgsText(e.target.value)}
              />
              <div>
                <Button variant="primary" data-testid="mcp-invoke" disabled={!tool || loading} {...invocation.press()}>
                  {invoking ? t("buttons.invoking") : t("buttons.invoke")}
                </Button>
              </div>
              <h3 className="text-sm font-semibold text-ink">{t("sections.schema")}</h3>
              {tool ? <Pre>{JSON.stringify(tool.input_schema ?? null, null, 2)}</Pre> : <Muted>{t("empty.selectTool")}</Muted>}
              <h3 className="text-sm font-semibold text-ink">{t("sections.result")}</h3>
              {resultPreview ? (
                <>
                  {resultPreview.cut ? (
                    <Muted testId="mcp-result-cut">
                      {t("labels.resultCut", {
                        shown: formatLocalizedNumber(resultPreview.text.length, locale),
                        characters: resultPreview.total,
                      })}
                    </Muted>
                  ) : null}
                  <Pre testId="mcp-result">{resultPreview.text}</Pre>
                </>
              ) : (
                <Muted>{t("empty.result")}</Muted>
              )}
            </div>
          </div>
        )}
      </div>
    );

  return (
    <Panel testId="mcp-workbench">
      <PanelHeader
        title={t("title")}
        description={t("description")}
        aside={
          <>
            <Button disabled={!daemonRunning || loading || invoking} onClick={() => void load(false)}>
              {t("buttons.refreshCache")}
            </Button>
            <Button disabled={!daemonRunning || loading || invoking} onClick={() => void load(true)}>
              {t("buttons.rediscover")}
            </Button>
          </>
        }
      />
      {body}
    </Panel>
  );
}
