// How the sweeps that type find what a user can type into: the signed-in pages of the export, the text
// fields on each, and the buttons that show more fields (a dialog, a disclosure, a tab not shown yet).

// Pages shown before sign-in are not swept.
export const SIGNED_OUT = new Set([
  "/",
  "/login",
  "/register",
  "/forgot-password",
  "/reset-password",
  "/verify-email",
  "/welcome",
  "/privacy",
  "/terms",
  "/crisis",
  "/auth/complete",
]);

export const FIELDS = 'input:is(:not([type]), [type="text"], [type="email"], [type="url"], [type="search"]), textarea';

export const OPENERS =
  'button:visible:is([aria-haspopup="dialog"], [aria-expanded="false"]:not([aria-haspopup="menu"], [aria-haspopup="listbox"]), [role="tab"][aria-selected="false"])';

// Opens the `opener`-th opener of the page (none for -1) once `visit()` has shown the page afresh, and
// waits for what it shows. Marks the fields shown before it, so they can be told from the ones it opened.
// Answers false when the page or the opener is not there.
export async function openFields(page, visit, opener, expect) {
  if (!(await visit())) return false;
  if (opener < 0) return true;
  const button = page.locator(OPENERS).nth(opener);
  if ((await button.count()) === 0) return false;
  await page.locator(FIELDS).evaluateAll((fields) => fields.forEach((f) => f.setAttribute("data-sweep-before", "")));
  await button.click();
  // What it opens may come a moment later (a button that tells a click from a double-click).
  await expect
    .poll(() => page.locator(`:is(${FIELDS}):not([data-sweep-before]):visible`).count(), { timeout: 3000 })
    .toBeGreaterThan(0)
    .catch(() => undefined);
  await page.waitForLoadState("networkidle");
  return true;
}

// The fields to type into once `opener` has opened (all the page's own for -1): their indexes among
// FIELDS, visible and editable, and for an opener only those it showed.
export async function fieldsToType(page, opener) {
  const found = [];
  const count = await page.locator(FIELDS).count();
  for (let index = 0; index < count; index += 1) {
    const field = page.locator(FIELDS).nth(index);
    if (!(await field.isVisible()) || !(await field.isEditable())) continue;
    if (opener >= 0 && (await field.evaluate((f) => f.hasAttribute("data-sweep-before")))) continue;
    found.push(index);
  }
  return found;
}
