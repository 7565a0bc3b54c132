// The interface's language where the page speaks without being asked: after signing out, on the
// sign-in page, and in the label of the toast region every page carries.
import { test, expect } from "@playwright/test";
import { leaveForBlank } from "../support/leave-page.mjs";
import { registerFresh } from "../support/signed-in.mjs";

test.afterEach(async ({ page }) => {
  await leaveForBlank(page);
});

for (const [locale, texts] of [
  ["fr-FR", { logout: "Se déconnecter", title: "Bon retour", submit: "Se connecter", region: "Notifications (F8)" }],
  ["es-ES", { logout: "Cerrar sesión", title: "Te damos la bienvenida de nuevo", submit: "Iniciar sesión", region: "Notificaciones (F8)" }],
]) {
  test(`signing out in ${locale} leads to the sign-in page in ${locale}`, async ({ page }) => {
    await registerFresh(page, `out-${locale}`, { locale });
    await page.goto("/settings/");
    await expect(page.getByRole("region", { name: texts.region })).toBeAttached();
    await page.getByRole("button", { name: texts.logout }).click();
    await expect(page).toHaveURL(/\/login\/?(\?|$)/);
    await expect(page.getByRole("button", { name: texts.submit, exact: true })).toBeVisible();
    await expect(page.getByRole("heading", { name: texts.title })).toBeVisible();
    await expect(page.getByRole("region", { name: texts.region })).toBeAttached();
    await expect(page.locator("html")).toHaveAttribute("lang", locale);
  });
}
