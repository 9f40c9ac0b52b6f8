// Imports two generated invoices and a statement whose rows pay them, then on the Reconcile
// screen in Chromium confirms one proposal, rejects the other, and checks that the proposals and
// both unmatched lists follow. Usage: node reconcile.test.mjs <norvane>
import { textPdf } from "./fixtures.mjs";
import { browserTest, fail, uploadFile } from "./harness.mjs";

const invoice = (company, number, date, total) => textPdf([company, "CIF B12345678",
  "Factura n. " + number, "Fecha: " + date, "Total: " + total + " EUR"]);

await browserTest("reconcile", process.argv[2], async ({ base, browser }) => {
  await uploadFile(base, "marzo.csv", "Fecha;Concepto;Importe\n" +
    "04/03/2026;RECIBO ACME SERVICIOS SL;-121,00\n07/03/2026;TRANSF BETA CONSULTING;-60,50\n" +
    "09/03/2026;COMISION MANTENIMIENTO;-4,00\n");
  // Each stored invoice reports the proposals now waiting.
  const waiting = [];
  for (const [name, pdf] of [
    ["acme.pdf", invoice("ACME SERVICIOS SL", "A-17", "02/03/2026", "121,00")],
    ["beta.pdf", invoice("BETA CONSULTING SL", "B-204", "05/03/2026", "60,50")]]) {
    waiting.push((await uploadFile(base, name, pdf)).proposals_waiting);
  }
  if (JSON.stringify(waiting) !== "[1,2]") fail("proposals waiting after each upload: " + waiting);

  const page = await browser.newPage();
  page.on("pageerror", (error) => fail("page error: " + error.message));
  await page.goto(base + "/kefra/reconcile/");
  await page.waitForFunction(() => document.querySelectorAll("#proposals .proposal").length === 2,
    null, { timeout: 20000 });
  const railCount = await page.locator(".rail-count").first().textContent();
  if (railCount !== "2") fail("the rail shows " + railCount + " proposals");
  const bankBefore = await page.locator("#bank-pool li").count();
  if (bankBefore !== 1) fail("unmatched bank rows before: " + bankBefore);

  // Confirm the ACME card with the keyboard, reject the BETA one with its button.
  const cards = page.locator("#proposals .proposal");
  const acmeIndex = (await cards.allTextContents()).findIndex((text) => text.includes("ACME"));
  await cards.nth(acmeIndex).focus();
  await page.keyboard.press("c");
  await page.waitForFunction(() => document.querySelectorAll("#proposals .proposal").length === 1,
    null, { timeout: 15000 });
  await page.locator("#proposals .proposal button", { hasText: "Reject" }).click();
  await page.waitForFunction(() => document.querySelectorAll("#proposals .proposal").length === 0,
    null, { timeout: 15000 });

  // The rejected pair waits in the unmatched lists; the confirmed one is in Matched.
  const invoices = await page.locator("#invoice-pool li").allTextContents();
  const bank = await page.locator("#bank-pool li").allTextContents();
  if (invoices.length !== 1 || !invoices[0].includes("BETA")) fail("invoices: " + JSON.stringify(invoices));
  if (bank.length !== 2 || !bank.some((text) => text.includes("BETA"))) fail("bank: " + JSON.stringify(bank));
  await page.waitForFunction(
    () => [...document.querySelectorAll("#matched-table td")].some((td) => td.textContent.includes("ACME")),
    null, { timeout: 15000 });
  const matched = await (await fetch(base + "/kefra/reconcile/api/matched")).json();
  if (matched.total !== 1) fail("matched total " + matched.total);
});
