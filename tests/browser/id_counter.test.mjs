// Restores the start-up backup from the Setup page in Chromium after three imports, and checks
// that the KEFRA panel then says the invoice-ID counter was raised and that the next import gets
// #4 beside the PDFs #1 to #3. Usage: node id_counter.test.mjs <norvane>
import { textPdf } from "./fixtures.mjs";
import { browserTest, fail, uploadFile } from "./harness.mjs";

const invoice = (number) => textPdf(["ACME SERVICIOS SL", "CIF B12345678",
  "Factura n. " + number, "Fecha: 15/03/2025", "Total: 121,00 EUR"]);

await browserTest("ID counter", process.argv[2], async ({ base, browser }) => {
  // The start-up backup is taken on a thread of its own: wait for it before importing.
  let backups = [];
  for (let i = 0; i < 100 && backups.length === 0; ++i) {
    backups = (await (await fetch(base + "/api/settings/backups")).json()).backups;
    if (backups.length === 0) await new Promise((resolve) => setTimeout(resolve, 100));
  }
  if (backups.length !== 1) throw new Error("no start-up backup: " + JSON.stringify(backups));
  for (const name of ["A-1", "A-2", "A-3"]) await uploadFile(base, name + ".pdf", invoice(name));

  const page = await browser.newPage();
  page.on("dialog", (dialog) => dialog.accept());
  await page.goto(base + "/settings");
  await page.locator("#backups-table button.restore").click();
  await page.waitForSelector("#backups-status.ok", { timeout: 30000 });
  const notice = page.locator("#kefra-id-counter-notice");
  await notice.waitFor({ state: "visible", timeout: 15000 });
  const text = await notice.textContent();
  if (text !== "The invoice ID counter was raised to #4: IDs up to #3 are in use by stored " +
      "PDFs or the ID journal.") {
    fail("the notice reads " + JSON.stringify(text));
  }
  const counter = await page.locator("#kefra-settings input[name=next_pdf_id]").inputValue();
  if (counter !== "4") fail("the Next invoice ID field shows " + JSON.stringify(counter));

  const fourth = (await uploadFile(base, "A-4.pdf", invoice("A-4"))).results[0];
  if (fourth.pdf_number !== 4 || fourth.filename !== "4_A-4.pdf") {
    fail("the next import got " + JSON.stringify(fourth));
  }
});
