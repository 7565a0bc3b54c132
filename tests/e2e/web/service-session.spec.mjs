import { test, expect } from "@playwright/test";

const API = "http://127.0.0.1:5066/api/v1";

// Runs in the page: a credentialed call as the interface makes it, echoing the CSRF cookie on mutations
// and renewing the token once when the service refuses it.
async function callService(page, method, path, body) {
  return page.evaluate(
    async ({ api, method, path, body }) => {
      const csrfCookie = () =>
        document.cookie
          .split(";")
          .map((part) => part.trim().split("="))
          .find(([name]) => name === "quorve_csrf")?.[1];
      const send = (token) => {
        const headers = { "Content-Type": "application/json" };
        if (token) headers["X-CSRF-Token"] = decodeURIComponent(token);
        return fetch(api + path, {
          method,
          credentials: "include",
          headers,
          body: body === undefined ? undefined : JSON.stringify(body),
        });
      };
      const mutating = method !== "GET";
      let res = await send(mutating ? csrfCookie() : undefined);
      let renewed = false;
      if (mutating && res.status === 403 && (await res.clone().json()).detail === "csrf_failed") {
        const csrf = await fetch(api + "/auth/csrf", { credentials: "include", cache: "no-store" });
        res = await send((await csrf.json()).csrf_token);
        renewed = true;
      }
      const text = await res.text();
      return { status: res.status, data: text ? JSON.parse(text) : null, renewed };
    },
    { api: API, method, path, body },
  );
}

test("a page of the web origin registers, reads its session and survives a CSRF renewal", async ({ page }) => {
  await page.goto("/blank.html");
  await expect(page.locator("p")).toContainText("plain page");

  const email = `e2e-${Date.now()}@example.test`;
  // No CSRF cookie yet: the first attempt is refused and renewed.
  const registered = await callService(page, "POST", "/auth/register", {
    email,
    password: "abcd1234",
    display_name: "E2E",
  });
  expect(registered.status).toBe(201);
  expect(registered.renewed).toBe(true);
  expect(registered.data.user.email).toBe(email);

  const me = await callService(page, "GET", "/auth/me");
  expect(me.status).toBe(200);
  expect(me.data.user.email).toBe(email);

  // The session cookie is not readable by the page; the CSRF cookie is.
  const pageCookies = await page.evaluate(() => document.cookie);
  expect(pageCookies).toContain("quorve_csrf=");
  expect(pageCookies).not.toContain("larkspan_session");

  // Without a readable token (as at the desktop's app origin) the change is refused once, renewed, and
  // goes through.
  await page.evaluate(() => {
    document.cookie = "quorve_csrf=; max-age=0; path=/";
  });
  expect(await page.evaluate(() => document.cookie)).not.toContain("quorve_csrf=");
  const patched = await callService(page, "PATCH", "/settings/preferences", { ui_locale: "fr-FR", content_locale: "fr-FR" });
  expect(patched.renewed).toBe(true);
  expect(patched.status).toBe(200);
  expect(patched.data.ui_locale).toBe("fr-FR");

  const after = await callService(page, "GET", "/settings/preferences");
  expect(after.data.ui_locale).toBe("fr-FR");
  expect((await callService(page, "GET", "/auth/me")).status).toBe(200);
});
