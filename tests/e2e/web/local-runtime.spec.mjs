// The local-runtime page in a plain browser: only the devices tab exists there. The account's devices and
// their runs come from the service stand-in; each test signs up its own user and pairs its own devices.
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";

const API = "http://127.0.0.1:5066/api/v1";
let counter = 0;

test.describe.configure({ timeout: 60_000 });
test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

// Service calls with the browser context's cookies and the CSRF echo the interface sends.
async function service(page, method, path, body) {
  const csrf = await (await page.request.get(`${API}/auth/csrf`)).json();
  const res = await page.request.fetch(API + path, {
    method,
    headers: { "X-CSRF-Token": csrf.csrf_token, "Content-Type": "application/json" },
    data: body === undefined ? undefined : JSON.stringify(body),
  });
  expect(res.ok(), `${method} ${path}: ${res.status()}`).toBe(true);
  return res.status() === 204 ? null : res.json();
}

async function signUp(page) {
  await service(page, "POST", "/auth/register", { email: `lr-${Date.now()}-${counter++}@example.test`, password: "warm-start-1", display_name: "Wren" });
}

async function pair(page, name, fingerprint) {
  const reply = await service(page, "POST", "/devices/pair", {
    name,
    platform: "linux",
    device_family: "linux",
    client_version: "0.0.10",
    device_fingerprint: fingerprint,
    device_fingerprint_version: "v1",
    metadata: {},
  });
  return reply.device;
}

test("devices outside the shell: runs described, a run approved, a device renamed and another deleted", async ({ page }) => {
  await signUp(page);
  const desk = await pair(page, "Desk", "fp-desk");
  const laptop = await pair(page, "Laptop", "fp-laptop");
  await service(page, "POST", `/devices/${desk.id}/runs`, { run_type: "command", request_payload: { command: "ls", args: ["-l", "/tmp"], cwd: "/home/wren" } });
  await service(page, "POST", `/devices/${desk.id}/runs`, { run_type: "set_clipboard", request_payload: { clipboard_content: "  secret words  " } });

  await page.goto("/settings/local-runtime/?tab=devices");
  await expect(page.getByRole("heading", { name: "Paired devices" })).toBeVisible();
  // No shell, no tab list: only the devices.
  await expect(page.getByRole("tablist")).toHaveCount(0);
  const cards = page.getByTestId("device-card");
  await expect(cards).toHaveCount(2);
  // Listed in pairing order; the card is held by position, since renaming turns its name into a field.
  const deskCard = cards.nth(0);
  await expect(deskCard.getByTestId("device-name")).toHaveText("Desk");
  await expect(deskCard).toContainText("Skills 0 / MCP 0");
  await expect(deskCard).toContainText("Last seen: never");

  await deskCard.getByRole("button", { name: "Approvals and runs" }).click();
  const approvals = deskCard.getByTestId("device-approvals");
  await expect(approvals.getByTestId("device-run")).toHaveCount(2);
  const clipboard = approvals.getByTestId("device-run").filter({ hasText: "Write clipboard" });
  await expect(clipboard).toContainText("12 characters");
  await expect(deskCard).not.toContainText("secret words");
  const command = approvals.getByTestId("device-run").filter({ hasText: "ls -l /tmp" });
  await expect(command).toContainText("/home/wren");

  await command.getByRole("button", { name: "Approve run" }).click();
  await expect(page.getByText("已发送批准", { exact: true })).toBeVisible();
  await expect(page.getByText("设备状态已更新。", { exact: true })).toBeVisible();
  await expect(approvals.getByTestId("device-run")).toHaveCount(1);
  const recent = deskCard.getByTestId("device-runs");
  await expect(recent.getByTestId("device-run").filter({ hasText: "ls -l /tmp" })).toContainText("Queued");
  await expect(recent.getByTestId("device-run").filter({ hasText: "Write clipboard" })).toContainText("Needs approval");

  await deskCard.getByRole("button", { name: "Rename" }).click();
  await deskCard.getByRole("textbox").fill("  Studio  ");
  await deskCard.getByRole("button", { name: "Save" }).click();
  await expect(page.getByText("设备已重命名", { exact: true })).toBeVisible();
  await expect(deskCard.getByTestId("device-name")).toHaveText("Studio");

  // Deleting asks nothing and takes the device off at once.
  await cards.filter({ hasText: "Laptop" }).getByRole("button", { name: "Delete device" }).click();
  await expect(page.getByText("设备已删除", { exact: true })).toBeVisible();
  await expect(cards).toHaveCount(1);
  const left = await service(page, "GET", "/devices");
  expect(left.items.map((d) => [d.id, d.name])).toEqual([[desk.id, "Studio"]]);
  expect(laptop.id).not.toBe(desk.id);
});

test("devices outside the shell: a failed list offers a retry, and an empty account says so", async ({ page }) => {
  await signUp(page);
  let failing = true;
  await page.route(`${API}/devices`, (route) =>
    failing ? route.fulfill({ status: 500, contentType: "application/json", body: '{"detail":"boom"}' }) : route.continue(),
  );
  await page.goto("/settings/local-runtime/");
  await expect(page.getByTestId("devices-error")).toContainText("设备加载失败，请稍后重试。");
  failing = false;
  await page.getByRole("button", { name: "Try again" }).click();
  await expect(page.getByTestId("devices-empty")).toContainText("No paired devices");

  // A quiet refresh that fails only toasts and keeps the list.
  await pair(page, "Desk", "fp-desk");
  failing = true;
  await page.getByTestId("devices-refresh").click();
  await expect(page.getByText("设备刷新失败", { exact: true })).toBeVisible();
  await expect(page.getByTestId("devices-empty")).toBeVisible();
  failing = false;
  await page.getByTestId("devices-refresh").click();
  await expect(page.getByTestId("device-card")).toHaveCount(1);
});

test("the page asks for a session first", async ({ page }) => {
  await page.goto("/settings/local-runtime/");
  await expect(page).toHaveURL(/\/login\/?/);
});
