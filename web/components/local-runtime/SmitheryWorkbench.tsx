"use client";

import { type FormEvent, useCallback, useEffect, useState } from "react";
import { blockedConfigFields, configToSend, initialConfigValue, smitheryInstallName } from "@/components/local-runtime/mcp-rules";
import { Badge, Button, ErrorBox, fieldClassName, Muted, Panel, PanelHeader } from "@/components/local-runtime/ui";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/Spinner";
import { toast } from "@/components/ui/toast-store";
import { useRequests } from "@/lib/requests/hooks";
import { usePress } from "@/lib/requests/press";
import {
  failureText,
  getSmitheryMcpServerDetails,
  installSmitheryMcpServer,
  listLocalMcpServers,
  searchSmitheryMcpServers,
  type SmitheryConfigField,
  type SmitheryServerDetails,
  type SmitheryServerSummary,
} from "@/lib/native/local-agent";

// This workbench's texts are fixed and the same in every locale.
const TEXT = {
  title: "Smithery MCP 安装器",
  description: "用自然语言搜索 Smithery server，按官方 schema 填配置，并安装成本机 stdio MCP 代理。安装后的 server 会直接出现在下方本地 MCP 工作台中。",
  badge: "remote via mcp-remote",
  daemonNotRunning: "daemon 尚未启动，所以暂时不能搜索和安装 Smithery MCP。先启动本地运行时，再回来继续。",
  searchHeading: "Natural Language Search",
  queryPlaceholder: "例如：github issues pull requests / slack notifications / google drive files",
  searchButton: "搜索 Smithery",
  noDescription: "这个 Smithery server 没有提供额外描述。",
  noResultsTitle: "输入需求后开始搜索",
  noResultsText: "这里会显示 Smithery 按自然语言匹配出来的候选 server。选择一项后，右侧会展开配置表单。",
  detailHeading: "Server Detail",
  detailsLoading: "正在读取 Smithery server 详情...",
  configHeading: "安装配置",
  configText: "Larkspan 会把这个远端 server 安装成一个本地 stdio MCP 代理，并复用 mcp-remote 的 OAuth / header / proxy 能力。",
  overwriteInstall: "覆盖安装",
  install: "安装到本机",
  installNameLabel: "本地 server 名称",
  installNamePlaceholder: "例如 github-issues",
  overwriteWarning: "当前名称已经存在，再次安装会覆盖已有配置。",
  blockedFields: "这个 server 有必填配置字段缺少 Smithery 的 x-from 元数据，当前不能自动生成安装参数：",
  unknownSourceNote: "这个字段缺少 Smithery 的来源元数据，当前无法自动映射到 query 或 header。",
  noConfigFields: "这个 server 不需要额外配置，可以直接安装。",
  toolsPreview: "Published Tools Preview",
  noToolDescription: "这个 tool 没有提供额外描述。",
  nothingSelected: "先从左侧选一个 Smithery server。",
  emptyQuery: "请输入一个自然语言需求，例如 github issues pull requests。",
  choose: "请选择",
  enable: "启用",
  requiredPlaceholder: "请输入必填值",
  optionalPlaceholder: "留空则不写入",
  missingNameTitle: "缺少本地名称",
  missingNameText: "先为要安装的 MCP server 指定一个本地名称。",
  overwrittenTitle: "Smithery MCP 已覆盖安装",
  installedTitle: "Smithery MCP 已安装",
  installFailedTitle: "Smithery MCP 安装失败",
};

const SEARCH_KEY = "registry-search";
const DETAILS_KEY = "registry-details";

type Props = { daemonRunning: boolean; onInstalled?: () => Promise<void> | void };

export function LocalSmitheryWorkbench({ daemonRunning, onInstalled }: Props) {
  const [query, setQuery] = useState("github issues pull requests");
  const [reply, setReply] = useState<{ results?: SmitheryServerSummary[] } | null>(null);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const [selected, setSelected] = useState("");
  const [details, setDetails] = useState<SmitheryServerDetails | null>(null);
  const [loadingDetails, setLoadingDetails] = useState(false);
  const [detailsError, setDetailsError] = useState<string | null>(null);
  const [values, setValues] = useState<Record<string, unknown>>({});
  const [installName, setInstallName] = useState("");
  const [localNames, setLocalNames] = useState<string[]>([]);
  const requests = useRequests();

  const loadLocalNames = useCallback(async () => {
    if (!daemonRunning) {
      setLocalNames([]);
      return;
    }
    try {
      const list = await listLocalMcpServers();
      setLocalNames((Array.isArray(list) ? list : []).map((entry) => (typeof entry?.name === "string" ? entry.name.trim() : "")).filter((name) => name !== ""));
    } catch {
      setLocalNames([]);
    }
  }, [daemonRunning]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a load marks itself busy before it asks the daemon
    void loadLocalNames();
  }, [loadLocalNames]);

  const clearDetails = () => {
    setDetails(null);
    setValues({});
    setInstallName("");
  };

  const loadDetails = async (qualifiedName: string, connectionUrl?: string | null) => {
    if (!qualifiedName) {
      requests.cancel(DETAILS_KEY);
      setLoadingDetails(false);
      clearDetails();
      setDetailsError(null);
      return;
    }
    setLoadingDetails(true);
    setDetailsError(null);
    const outcome = await requests.load(DETAILS_KEY, () => getSmitheryMcpServerDetails(qualifiedName, { connectionUrl: connectionUrl || undefined }));
    if (outcome.status === "cancelled") return;
    setLoadingDetails(false);
    if (outcome.status === "error") {
      clearDetails();
      setDetailsError(failureText(outcome.error));
      return;
    }
    const value = outcome.value;
    setDetails(value);
    const fields = Array.isArray(value?.configFields) ? value.configFields : [];
    setValues(Object.fromEntries(fields.map((field) => [field.key, initialConfigValue(field)])));
    setInstallName(smitheryInstallName(value?.qualifiedName ?? qualifiedName));
  };

  const search = async (event?: FormEvent) => {
    event?.preventDefault();
    const text = query.trim();
    if (text === "") {
      setSearchError(TEXT.emptyQuery);
      return;
    }
    setSearching(true);
    setSearchError(null);
    setDetailsError(null);
    const outcome = await requests.load(SEARCH_KEY, () => searchSmitheryMcpServers(text, { limit: 8 }));
    if (outcome.status === "cancelled") return;
    setSearching(false);
    if (outcome.status === "error") {
      setReply(null);
      setSelected("");
      requests.cancel(DETAILS_KEY);
      setLoadingDetails(false);
      clearDetails();
      setSearchError(failureText(outcome.error));
      return;
    }
    const value = outcome.value;
    setReply(value);
    const first = Array.isArray(value?.results) ? value.results[0] : undefined;
    setSelected(first?.qualifiedName ?? "");
    if (first) void loadDetails(first.qualifiedName, first.connectionUrl);
    else {
      requests.cancel(DETAILS_KEY);
      setLoadingDetails(false);
      clearDetails();
    }
  };

  const fields: SmitheryConfigField[] = details && Array.isArray(details.configFields) ? details.configFields : [];
  const blocked = blockedConfigFields(fields);
  const overwrite = localNames.includes(installName.trim());

  const installation = usePress(async () => {
    if (!details) return;
    const name = installName.trim();
    if (name === "") {
      toast({ title: TEXT.missingNameTitle, description: TEXT.missingNameText, variant: "destructive" });
      return;
    }
    try {
      const installed = await installSmitheryMcpServer({
        qualifiedName: details.qualifiedName,
        installName: name,
        connectionUrl: details.connectionUrl,
        config: configToSend(fields, values),
        overwrite,
      });
      await loadLocalNames();
      await onInstalled?.();
      toast({ title: overwrite ? TEXT.overwrittenTitle : TEXT.installedTitle, description: `${installed?.name} -> ${installed?.qualifiedName}` });
    } catch (failure) {
      toast({ title: TEXT.installFailedTitle, description: failureText(failure), variant: "destructive" });
    }
  });
  const installing = installation.pending;

  const fieldInput = (field: SmitheryConfigField) => {
    const value = values[field.key];
    const disabled = field.source === "unknown";
    const set = (next: unknown) => setValues((current) => ({ ...current, [field.key]: next }));
    if (Array.isArray(field.enumValues) && field.enumValues.length > 0) {
      return (
        <select className={fieldClassName} disabled={disabled} value={String(value ?? "")} onChange={(e) => set(e.target.value)}>
          {!field.required ? <option value="">{TEXT.choose}</option> : null}
          {field.enumValues.map((option) => (
            <option key={String(option)} value={String(option)}>
              {String(option)}
            </option>
          ))}
        </select>
      );
    }
    if (field.type === "boolean") {
      return (
        <label className="flex items-center gap-2 text-sm text-ink">
          <input type="checkbox" disabled={disabled} checked={value === true} onChange={(e) => set(e.target.checked)} />
          {TEXT.enable}
        </label>
      );
    }
    const example = Array.isArray(field.examples) ? field.examples[0] : undefined;
    return (
      <input
        className={fieldClassName}
        disabled={disabled}
        type={field.secret ? "password" : field.type === "integer" || field.type === "number" ? "number" : "text"}
        value={value === undefined || value === null ? "" : String(value)}
        placeholder={typeof example === "string" ? example : field.required ? TEXT.requiredPlaceholder : TEXT.optionalPlaceholder}
        onChange={(e) => set(e.target.value)}
      />
    );
  };

  const results = Array.isArray(reply?.results) ? reply.results : [];

  return (
    <Panel testId="smithery-workbench">
      <PanelHeader title={TEXT.title} description={TEXT.description} aside={<Badge tone="sky">{TEXT.badge}</Badge>} />
      {!daemonRunning ? (
        <Muted>{TEXT.daemonNotRunning}</Muted>
      ) : (
        <div className="grid gap-4 lg:grid-cols-2">
          <div className="grid min-w-0 content-start gap-3">
            <h3 className="text-sm font-semibold text-ink">{TEXT.searchHeading}</h3>
            <form className="flex flex-wrap gap-2" onSubmit={(e) => void search(e)}>
              <input
                data-testid="smithery-query"
                className={cn(fieldClassName, "flex-1")}
                value={query}
                placeholder={TEXT.queryPlaceholder}
                onChange={(e) => setQuery(e.target.value)}
              />
              <Button type="submit" variant="primary" disabled={searching || installing} aria-busy={searching || undefined}>
                {TEXT.searchButton}
              </Button>
            </form>
            {searchError ? <ErrorBox>{searchError}</ErrorBox> : null}
            {results.length === 0 ? (
              <div className="rounded-xl border border-dashed border-line p-4 text-sm">
                <p className="font-medium text-ink">{TEXT.noResultsTitle}</p>
                <p className="text-muted">{TEXT.noResultsText}</p>
              </div>
            ) : (
              <ul className="grid gap-2">
                {results.map((result) => (
                  <li key={result.qualifiedName}>
                    <button
                      type="button"
                      data-testid="smithery-result"
                      onClick={() => {
                        setSelected(result.qualifiedName);
                        void loadDetails(result.qualifiedName, result.connectionUrl);
                      }}
                      className={cn(
                        "grid w-full gap-0.5 rounded-xl border border-line p-3 text-left text-sm",
                        result.qualifiedName === selected && "border-brand bg-brand/8",
                      )}
                    >
                      <span className="font-medium text-ink">{result.name}</span>
                      <span className="font-mono text-xs text-muted">{result.qualifiedName}</span>
                      <span className="text-xs text-muted">{result.description || TEXT.noDescription}</span>
                      <span className="text-xs text-muted">use {result.useCount ?? 0}</span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
          <div className="grid min-w-0 content-start gap-3">
            <h3 className="text-sm font-semibold text-ink">
              {TEXT.detailHeading}
              {details?.toolCount ? <span className="ml-2 text-xs font-normal text-muted">tools {details.toolCount}</span> : null}
            </h3>
            {detailsError ? <ErrorBox>{detailsError}</ErrorBox> : null}
            {loadingDetails ? (
              <p className="flex items-center gap-2 text-sm text-muted">
                <Spinner className="h-3.5 w-3.5" /> {TEXT.detailsLoading}
              </p>
            ) : !details ? (
              <Muted>{TEXT.nothingSelected}</Muted>
            ) : (
              <div className="grid gap-3 text-sm">
                <div className="flex flex-wrap items-center gap-2">
                  <span className="font-medium text-ink">{details.displayName || details.qualifiedName}</span>
                  <Badge>remote</Badge>
                  {details.requiresConfig ? <Badge tone="amber">needs config</Badge> : null}
                </div>
                {details.description ? <Muted>{details.description}</Muted> : null}
                <dl className="grid gap-1 text-xs break-all">
                  <dt className="text-muted">Smithery URL</dt>
                  <dd className="font-mono text-ink">{details.connectionUrl}</dd>
                  <dt className="text-muted">Proxy URL</dt>
                  <dd className="font-mono text-ink">{details.remoteUrl}</dd>
                </dl>
                <div className="grid gap-2 rounded-xl border border-line p-3">
                  <p className="font-semibold text-ink">{TEXT.configHeading}</p>
                  <p className="text-xs text-muted">{TEXT.configText}</p>
                  <label className="grid gap-1">
                    <span className="text-xs font-medium text-ink">{TEXT.installNameLabel}</span>
                    <input
                      data-testid="smithery-install-name"
                      className={fieldClassName}
                      value={installName}
                      placeholder={TEXT.installNamePlaceholder}
                      onChange={(e) => setInstallName(e.target.value)}
                    />
                  </label>
                  {overwrite ? <p className="text-xs text-amber-700 dark:text-amber-300">{TEXT.overwriteWarning}</p> : null}
                  {blocked.length > 0 ? <ErrorBox>{`${TEXT.blockedFields}${blocked.map((f) => f.key).join(", ")}`}</ErrorBox> : null}
                  {fields.length === 0 ? (
                    <Muted>{TEXT.noConfigFields}</Muted>
                  ) : (
                    fields.map((field) => (
                      <div key={field.key} className="grid gap-1 border-t border-line pt-2">
                        <div className="flex flex-wrap items-center gap-2">
                          <span className="font-medium text-ink">{field.title || field.key}</span>
                          <span className="font-mono text-xs text-muted">
                            {field.key}
                            {field.required ? " · required" : " · optional"}
                          </span>
                          <Badge tone={field.source === "unknown" ? "red" : "slateLight"}>
                            {field.source === "unknown" ? "source:unknown" : `${field.source}:${field.sourceName || field.key}`}
                          </Badge>
                        </div>
                        {field.description ? <p className="text-xs text-muted">{field.description}</p> : null}
                        {field.source === "unknown" ? <p className="text-xs text-amber-700 dark:text-amber-300">{TEXT.unknownSourceNote}</p> : null}
                        {fieldInput(field)}
                      </div>
                    ))
                  )}
                  <div>
                    <Button
                      variant="primary"
                      data-testid="smithery-install"
                      disabled={loadingDetails || blocked.length > 0 || installName.trim() === ""}
                      {...installation.press()}
                    >
                      {overwrite ? TEXT.overwriteInstall : TEXT.install}
                    </Button>
                  </div>
                </div>
                <div className="grid gap-1">
                  <p className="font-semibold text-ink">{TEXT.toolsPreview}</p>
                  {(details.tools ?? []).slice(0, 5).map((tool) => (
                    <p key={tool.name} className="text-xs">
                      <span className="font-mono text-ink">{tool.name}</span> <span className="text-muted">{tool.description || TEXT.noToolDescription}</span>
                    </p>
                  ))}
                </div>
              </div>
            )}
          </div>
        </div>
      )}
    </Panel>
  );
}
