// Locks an imported invoice from the Movements page's ID history in Chromium and checks that
// the journal lists the operation. Usage: node id_history.test.mjs <norvane>
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, startNorvane } from "./harness.mjs";

const binary = process.argv[2];
const dataDir = mkdtempSync(join(tmpdir(), "norvane-idhistory-"));
const filesDir = mkdtempSync(join(tmpdir(), "norvane-idhistory-files-"));
let server;
let browser;

function fail(message) {
  console.error("FAIL: " + message);
  process.exitCode = 1;
}

// A one-page PDF whose text layer holds `lines`, in the standard Helvetica font.
function textPdf(lines) {
  const content = "BT /F1 11 Tf 16 TL 56 780 Td\n" +
    lines.map((line) => `(${line}) Tj T*\n`).join("") + "ET\n";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] " +
      "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    `<< /Length ${content.length} >>\nstream\n${content}endstream`,
  ];
  let pdf = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(pdf.length);
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n` +
    offsets.map((o) => String(o).padStart(10, "0") + " 00000 n \n").join("") +
    `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return pdf;
}

try {
  const file = join(filesDir, "acme.pdf");
  writeFileSync(file, textPdf(["ACME SERVICIOS SL", "CIF B12345678", "Factura n. A-17",
    "Fecha: 15/03/2025", "Total: 121,00 EUR"]), "latin1");
  let base;
  ({ server, base } = await startNorvane(binary, dataDir));
  browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(base + "/kefra/");
  await page.locator("#import-files").setInputFiles([file]);
  await page.waitForFunction(
    () => document.querySelectorAll("#import-results .import-row[data-status]").length === 1,
    null, { timeout: 60000 });

  await page.goto(base + "/kefra/invoices/");
  await page.waitForSelector("#id-history tbody td");
  const empty = await page.locator("#id-history tbody").textContent();
  if (!empty.includes("No ID operations yet.")) fail("empty history reads " + JSON.stringify(empty));

  await page.locator("#id-lock-ids").fill("1");
  await page.locator("#id-lock-form button[value=lock]").click();
  await page.waitForSelector("#id-history tr[data-op-type=lock]", { timeout: 15000 });
  const message = await page.locator("#id-history-status").textContent();
  if (message !== "Locked 1 movement(s).") fail("lock status reads " + JSON.stringify(message));
  const row = await page.locator("#id-history tr[data-op-type=lock]").textContent();
  if (!row.includes("lock 1 invoice(s)")) fail("history row reads " + JSON.stringify(row));

  await page.locator("#id-lock-ids").fill("1, x");
  await page.locator("#id-lock-form button[value=unlock]").click();
  const refused = await page.locator("#id-history-status").textContent();
  if (!refused.startsWith("Enter one or more movement ids")) {
    fail("bad input reads " + JSON.stringify(refused));
  }
} catch (error) {
  fail(error.stack || String(error));
} finally {
  if (browser) await browser.close();
  if (server && server.exitCode === null) server.kill("SIGKILL");
  rmSync(dataDir, { recursive: true, force: true });
  rmSync(filesDir, { recursive: true, force: true });
}
if (!process.exitCode) console.log("browser ID history test passed");
