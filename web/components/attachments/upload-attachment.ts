// The attachment record the interface keeps for a file given to the assistant, and how upload and
// processing-job replies fold into it.

export type UploadAttachment = {
  filename: string;
  content_type?: string;
  status?: string;
  job_id?: string;
  file_path?: string;
  memory_ids?: string[];
  material_ref?: Record<string, unknown>;
  material_manifest?: Record<string, unknown>;
  internal_filters?: Record<string, unknown>;
};

export type AttachmentPreviewKind = "image" | "video" | "pdf" | "document" | "file";

type Obj = Record<string, unknown>;

const isObject = (value: unknown): value is Obj => typeof value === "object" && value !== null && !Array.isArray(value);
const filled = (value: unknown): value is Obj => isObject(value) && Object.keys(value).length > 0;

// The first value that is a non-blank string, trimmed.
function firstText(...values: unknown[]): string | undefined {
  for (const value of values) {
    if (typeof value === "string" && value.trim()) return value.trim();
  }
  return undefined;
}

function firstFilled(...values: unknown[]): Obj | undefined {
  return values.find(filled) as Obj | undefined;
}

function textIds(value: unknown): string[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const ids = value.filter((v): v is string => typeof v === "string" && v.trim() !== "").map((v) => v.trim());
  return ids.length ? ids : undefined;
}

const KIND_EXTENSIONS: Array<[AttachmentPreviewKind, string[]]> = [
  ["image", ["jpg", "jpeg", "png", "gif", "webp", "bmp", "tiff", "svg"]],
  ["video", ["mp4", "webm", "mov", "m4v", "avi", "mkv", "ogv"]],
  ["pdf", ["pdf"]],
  ["document", ["doc", "docx", "md", "markdown", "txt", "rtf"]],
];

export function getAttachmentPreviewKind(attachment: Pick<UploadAttachment, "filename" | "content_type">): AttachmentPreviewKind {
  const type = (attachment.content_type ?? "").toLowerCase();
  if (type.startsWith("image/")) return "image";
  if (type.startsWith("video/")) return "video";
  if (type === "application/pdf") return "pdf";
  const name = attachment.filename ?? "";
  const dot = name.lastIndexOf(".");
  if (dot < 0) return "file";
  const ext = name.slice(dot + 1).toLowerCase();
  return KIND_EXTENSIONS.find(([, list]) => list.includes(ext))?.[0] ?? "file";
}

const READY_STATUSES = new Set(["ready", "indexed", "completed", "partial"]);
const SETTLED_STATUSES = new Set([...READY_STATUSES, "failed", "canceled"]);

const statusOf = (value: unknown) => (typeof value === "string" ? value.trim().toLowerCase() : "");

export function attachmentHasReadyMaterial(attachment: UploadAttachment): boolean {
  const hasMaterial = filled(attachment.material_ref) || filled(attachment.internal_filters) || (attachment.memory_ids?.length ?? 0) > 0;
  if (!hasMaterial) return false;
  const status = statusOf(attachment.status) || statusOf(attachment.material_ref?.status);
  return status === "" || READY_STATUSES.has(status);
}

export function attachmentNeedsPolling(attachment: UploadAttachment): boolean {
  if (!attachment.job_id || attachmentHasReadyMaterial(attachment)) return false;
  return !SETTLED_STATUSES.has(statusOf(attachment.status));
}

export type AttachmentStatusKey = "failed" | "ingested" | "completed" | "processing" | "uploaded";

// Which status line a pending attachment shows in the composer.
export function attachmentStatusKey(attachment: UploadAttachment): AttachmentStatusKey {
  const status = statusOf(attachment.status);
  if (status === "failed") return "failed";
  if (attachmentHasReadyMaterial(attachment)) return "ingested";
  if (status === "completed") return "completed";
  if (attachment.job_id) return "processing";
  return "uploaded";
}

export function normalizeUploadAttachment(file: { name: string; type?: string }, reply: unknown): UploadAttachment {
  const r = isObject(reply) ? reply : {};
  const data = isObject(r.data) ? r.data : {};
  const ref = isObject(r.material_ref) ? r.material_ref : undefined;
  const external = isObject(ref?.external_ref) ? ref.external_ref : {};
  const attachment: UploadAttachment = { filename: file.name };
  const contentType = firstText(file.type, r.content_type, data.content_type, ref?.content_type);
  if (contentType) attachment.content_type = contentType;
  const status = firstText(r.status, ref?.status);
  if (status) attachment.status = status;
  const jobId = firstText(r.job_id);
  if (jobId) attachment.job_id = jobId;
  const filePath = firstText(r.file_path, data.file_path, external.file_path, external.path);
  if (filePath) attachment.file_path = filePath;
  const memoryIds = textIds(data.memory_ids);
  if (memoryIds) attachment.memory_ids = memoryIds;
  for (const key of ["material_ref", "material_manifest", "internal_filters"] as const) {
    const value = firstFilled(r[key], data[key]);
    if (value) attachment[key] = value;
  }
  return attachment;
}

// Folds one job reply in; an answer that changes nothing gives back the very same object.
export function mergeUploadAttachmentJobResult(attachment: UploadAttachment, job: unknown): UploadAttachment {
  const j = isObject(job) ? job : {};
  const result = isObject(j.result_data) ? j.result_data : {};
  const materialRef = firstFilled(j.material_ref, result.material_ref, attachment.material_ref);
  const materialManifest = firstFilled(j.material_manifest, result.material_manifest, attachment.material_manifest);
  const internalFilters = firstFilled(j.internal_filters, result.internal_filters, attachment.internal_filters);
  const memoryIds = textIds(j.result_ids) ?? textIds(result.memory_ids) ?? attachment.memory_ids;
  const status = firstText(j.status, materialRef?.status, attachment.status);
  const external = isObject(materialRef?.external_ref) ? materialRef.external_ref : {};
  const filePath = firstText(j.file_path, result.file_path, external.file_path, external.path, attachment.file_path);
  const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
  if (
    status === attachment.status &&
    filePath === attachment.file_path &&
    same(memoryIds ?? [], attachment.memory_ids ?? []) &&
    same(materialRef, attachment.material_ref) &&
    same(materialManifest, attachment.material_manifest) &&
    same(internalFilters, attachment.internal_filters)
  ) {
    return attachment;
  }
  const next: UploadAttachment = { ...attachment };
  const assign = <K extends keyof UploadAttachment>(key: K, value: UploadAttachment[K] | undefined) => {
    if (value === undefined) delete next[key];
    else next[key] = value;
  };
  assign("status", status);
  assign("file_path", filePath);
  assign("memory_ids", memoryIds);
  assign("material_ref", materialRef);
  assign("material_manifest", materialManifest);
  assign("internal_filters", internalFilters);
  return next;
}

// Attachments that arrive inside chat messages: only a filename is required.
export function readMessageAttachment(value: unknown): UploadAttachment | null {
  if (!isObject(value) || typeof value.filename !== "string" || !value.filename) return null;
  return value as UploadAttachment;
}

export const UPLOAD_INGESTED_EVENT = "vantel-upload-ingested";
export const ATTACHMENT_ACCEPT = "image/*,.pdf,.doc,.docx,.md,.markdown";
export const ATTACHMENT_POLL_MS = 2500;
