import { describe, expect, it } from "vitest";
import {
  attachmentHasReadyMaterial,
  attachmentNeedsPolling,
  attachmentStatusKey,
  getAttachmentPreviewKind,
  mergeUploadAttachmentJobResult,
  normalizeUploadAttachment,
  type UploadAttachment,
} from "@/components/attachments/upload-attachment";

describe("getAttachmentPreviewKind", () => {
  it.each([
    [{ filename: "Notes.MD" }, "document"],
    [{ filename: "clip.MOV", content_type: "application/octet-stream" }, "video"],
    [{ filename: "scan", content_type: "application/pdf" }, "pdf"],
    [{ filename: "a.txt", content_type: "IMAGE/PNG" }, "image"],
    [{ filename: "a.png", content_type: "video/mp4" }, "video"],
    [{ filename: "archive.tar.gz" }, "file"],
    [{ filename: "README" }, "file"],
    [{ filename: "photo.JPEG" }, "image"],
    [{ filename: "report.pdf", content_type: "" }, "pdf"],
  ])("%j is %s", (attachment, kind) => {
    expect(getAttachmentPreviewKind(attachment)).toBe(kind);
  });
});

describe("readiness, polling and the composer's status line", () => {
  it.each<[string, UploadAttachment, boolean, boolean, string]>([
    ["memory ids, still processing", { filename: "a", memory_ids: ["m"], status: "processing", job_id: "j" }, false, true, "processing"],
    ["memory ids, no status", { filename: "a", memory_ids: ["m"] }, true, false, "ingested"],
    ["material ref status decides", { filename: "a", material_ref: { status: " Indexed " }, job_id: "j" }, true, false, "ingested"],
    ["empty objects are no material", { filename: "a", material_ref: {}, internal_filters: {}, memory_ids: [], job_id: "j" }, false, true, "processing"],
    ["canceled with a job", { filename: "a", status: "canceled", job_id: "j" }, false, false, "processing"],
    ["canceled without a job", { filename: "a", status: "canceled" }, false, false, "uploaded"],
    ["failed", { filename: "a", status: " FAILED ", job_id: "j", memory_ids: ["m"] }, false, false, "failed"],
    ["completed without material", { filename: "a", status: "completed", job_id: "j" }, false, false, "completed"],
  ])("%s", (_, attachment, ready, polls, status) => {
    expect(attachmentHasReadyMaterial(attachment)).toBe(ready);
    expect(attachmentNeedsPolling(attachment)).toBe(polls);
    expect(attachmentStatusKey(attachment)).toBe(status);
  });
});

describe("normalizeUploadAttachment", () => {
  it("takes the first non-blank value of each source, trimmed", () => {
    const reply = {
      status: "  ",
      job_id: " job-1 ",
      content_type: "text/markdown",
      material_ref: { status: "processing", content_type: "x/y", external_ref: { path: "uploads/u/1/n.md" } },
      data: { memory_ids: ["m1", " ", 3, "m2 "], material_manifest: { pages: 1 }, internal_filters: {} },
      internal_filters: [],
    };
    expect(normalizeUploadAttachment({ name: "n.md", type: "" }, reply)).toEqual({
      filename: "n.md",
      content_type: "text/markdown",
      status: "processing",
      job_id: "job-1",
      file_path: "uploads/u/1/n.md",
      memory_ids: ["m1", "m2"],
      material_ref: reply.material_ref,
      material_manifest: { pages: 1 },
    });
  });

  it("keeps only the file's name when the reply says nothing", () => {
    expect(normalizeUploadAttachment({ name: "x.png" }, { data: [1, 2] })).toEqual({ filename: "x.png" });
  });
});

describe("mergeUploadAttachmentJobResult", () => {
  const base: UploadAttachment = { filename: "n.md", job_id: "j", status: "processing", file_path: "uploads/n.md" };

  it("returns the very same object when nothing changes", () => {
    expect(mergeUploadAttachmentJobResult(base, { status: "processing", file_path: "uploads/n.md", result_ids: [] })).toBe(base);
    const withIds = { ...base, memory_ids: ["m"] };
    expect(mergeUploadAttachmentJobResult(withIds, { result_data: { memory_ids: ["m"] } })).toBe(withIds);
  });

  it("folds a finished job in, preferring the job's own values", () => {
    const merged = mergeUploadAttachmentJobResult(base, {
      status: "completed",
      result_ids: ["r1"],
      result_data: { memory_ids: ["other"], material_ref: { status: "ready", external_ref: { file_path: "uploads/moved.md" } }, material_manifest: { n: 1 } },
    });
    expect(merged).not.toBe(base);
    expect(merged).toEqual({
      filename: "n.md",
      job_id: "j",
      status: "completed",
      file_path: "uploads/moved.md",
      memory_ids: ["r1"],
      material_ref: { status: "ready", external_ref: { file_path: "uploads/moved.md" } },
      material_manifest: { n: 1 },
    });
    expect(base.status).toBe("processing");
  });

  it("takes the material's status when the job gives none", () => {
    expect(mergeUploadAttachmentJobResult(base, { material_ref: { status: "indexed" } }).status).toBe("indexed");
  });
});
