// A fresh account for one browser test: registered through the real service from a page of the web
// origin, so the session cookie lands in the browser; plus credentialed service calls for seeding.
import fs from "node:fs";
import path from "node:path";
import { expect } from "@playwright/test";

export const API = "http://127.0.0.1:5066/api/v1";

let counter = 0;

// Runs in the page: a credentialed call as the interface makes it, renewing the CSRF token once.
export async function callService(page, method, apiPath, body, api = API) {
  return page.evaluate(
    async ({ api, method, apiPath, body }) => {
      const csrf = () =>
        document.cookie
          .split(";")
          .map((part) => part.trim().split("="))
          .find(([name]) => name === "quorve_csrf")?.[1];
      const send = (token) =>
        fetch(api + apiPath, {
          method,
          credentials: "include",
          headers: { "Content-Type": "application/json", ...(token ? { "X-CSRF-Token": decodeURIComponent(token) } : {}) },
          body: body === undefined ? undefined : JSON.stringify(body),
        });
      let res = await send(method === "GET" ? undefined : csrf());
      if (res.status === 403) {
        const renewed = await (await fetch(api + "/auth/csrf", { credentials: "include", cache: "no-store" })).json();
        res = await send(renewed.csrf_token);
      }
      const text = await res.text();
      return { status: res.status, data: text ? JSON.parse(text) : null };
    },
    { api, method, apiPath, body },
  );
}

export async function registerFresh(page, tag, { locale } = {}) {
  await page.goto("/blank.html");
  const email = `${tag}-${Date.now()}-${counter++}@example.test`;
  const reply = await callService(page, "POST", "/auth/register", { email, password: "warm-start-1", display_name: "Wren" });
  expect(reply.status).toBe(201);
  if (locale) {
    const prefs = await callService(page, "PATCH", "/settings/preferences", { ui_locale: locale, content_locale: locale });
    expect(prefs.status).toBe(200);
    await page.context().addCookies([{ name: "larkspan-ui-locale", value: locale, url: "http://127.0.0.1:5065" }]);
  }
  return email;
}

export async function seed(page, method, apiPath, body) {
  const reply = await callService(page, method, apiPath, body);
  expect(reply.status, `${method} ${apiPath}`).toBeLessThan(300);
  return reply.data;
}

// Raises a notification for the page's signed-in user through the stand-in's development route.
export async function pushNotification(page, fields) {
  const token = fs.readFileSync(path.join(process.env.LARKSPAN_E2E_SERVICE_DATA, "dev-outbox.token"), "utf8").trim();
  const cookies = await page.context().cookies(API);
  const res = await page.request.post(`${API}/dev/notifications`, {
    data: fields,
    headers: { "X-Larkspan-Dev-Token": token, Cookie: cookies.map((c) => `${c.name}=${c.value}`).join("; ") },
  });
  expect(res.status()).toBe(201);
  return res.json();
}

// A slow service: the stand-in's own replies to matching requests, handed over `ms` late (and not before
// the promise `after` has settled, when one is given).
export async function answerLate(page, pattern, ms, { times, after } = {}) {
  await page.route(
    pattern,
    async (route) => {
      const reply = await route.fetch();
      const body = await reply.body();
      await after;
      await new Promise((resolve) => setTimeout(resolve, ms));
      await route.fulfill({ status: reply.status(), headers: reply.headers(), body });
    },
    { times },
  );
}
