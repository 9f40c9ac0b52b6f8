// Sets up a category and an exclusion rule in Setup, then classifies an imported invoice on the
// Movements page in Chromium and checks what the server stored.
// Usage: node classification.test.mjs <norvane>
import { textPdf } from "./fixtures.mjs";
import { browserTest, fail, uploadFile } from "./harness.mjs";

await browserTest("classification", process.argv[2], async ({ base, browser }) => {
  await uploadFile(base, "acme.pdf", textPdf(["ACME HOSTING SL", "CIF B12345678", "Factura n. H-9",
    "Fecha: 15/03/2025", "Total: 121,00 EUR"]));
  await uploadFile(base, "marzo.csv",
    "Fecha;Concepto;Importe\n01/03/2025;RECIBO LUZ;-45,10\n02/03/2025;BIZUM;20,00\n");

  const page = await browser.newPage();
  page.on("pageerror", (error) => fail("page error: " + error.message));
  await page.goto(base + "/settings");
  await page.locator("#kefra-category-form [name=name]").fill("Hosting");
  await page.locator("#kefra-category-form button").click();
  await page.waitForSelector("#kefra-categories td:has-text('Hosting')", { timeout: 15000 });
  await page.locator("#kefra-rule-form [name=value]").fill("recibo");
  await page.locator("#kefra-rule-form button").click();
  // The new rule shows how many movements it takes out.
  await page.waitForFunction(
    () => document.querySelector("#kefra-rules tbody td.num")?.textContent === "1",
    null, { timeout: 15000 });
  const summary = await page.locator("#kefra-rules-summary").textContent();
  if (!summary.startsWith("1 of 3 movements are excluded")) fail("summary reads " + summary);

  await page.goto(base + "/kefra/invoices/");
  const invoiceRow = page.locator("#movements-table tbody tr", { hasText: "ACME HOSTING SL" });
  await invoiceRow.waitFor({ timeout: 15000 });
  await invoiceRow.locator("select[aria-label=Category]").selectOption({ label: "Hosting" });
  await page.waitForFunction(() => document.querySelector("#movements-status").textContent === "Saved.");
  await invoiceRow.locator("select[aria-label='Fiscal category']")
    .selectOption("contracted_supplies_and_external_services");
  await page.waitForFunction(
    () => document.querySelector("#movements-unassigned").textContent === "", null, { timeout: 15000 });
  const excluded = await page.locator("#movements-table tbody tr", { hasText: "RECIBO LUZ" })
    .locator(".badge").count();
  if (excluded !== 1) fail("the bank row the rule matches is not shown as excluded");

  const stored = await (await fetch(base + "/kefra/invoices/api/list?q=ACME")).json();
  const invoice = stored.movements[0];
  const categories = await (await fetch(base + "/kefra/api/categories")).json();
  if (invoice.category_id !== categories.categories[0].id) fail("category not stored: " + invoice.category_id);
  if (invoice.fiscal_category !== "contracted_supplies_and_external_services") {
    fail("fiscal category not stored: " + invoice.fiscal_category);
  }
  if (categories.categories[0].invoice_count !== 1) fail("category count " + categories.categories[0].invoice_count);
});
