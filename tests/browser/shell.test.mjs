// Opens the home page in Debian's Chromium through playwright-core, checks the shell, and waits
// for a heartbeat to reach the server. Usage: node shell.test.mjs <path to norvane binary>
import { mkdirSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, startNorvane } from "./harness.mjs";

const binary = process.argv[2];
const dataDir = mkdtempSync(join(tmpdir(), "norvane-browser-"));
const tessdata = join(dataDir, "tessdata-test");
mkdirSync(tessdata);
let server;
let browser;
let languageData;

// The language-data source on loopback: any "<code>.traineddata" is 300 000 bytes, sent in
// pieces, so that the page has a download in progress to show.
function startLanguageData() {
  return new Promise((resolve) => {
    languageData = createServer((request, response) => {
      if (!/^\/tess\/\w+\.traineddata$/.test(request.url)) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { "Content-Length": 300000, "Content-Type": "application/octet-stream" });
      let sent = 0;
      const piece = () => {
        response.write(Buffer.alloc(30000, 120));
        sent += 30000;
        if (sent < 300000) setTimeout(piece, 150);
        else response.end();
      };
      piece();
    });
    languageData.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${languageData.address().port}/tess`));
  });
}

function fail(message) {
  console.error("FAIL: " + message);
  process.exitCode = 1;
}

try {
  const tessdataUrl = await startLanguageData();
  let base;
  ({ server, base } = await startNorvane(binary, dataDir,
    { NORVANE_TESSDATA_URL: tessdataUrl, TESSDATA_PREFIX: tessdata }));
  browser = await launchChromium();
  const page = await browser.newPage();
  const heartbeat = page.waitForResponse(
    (r) => r.url().endsWith("/api/heartbeat") && r.request().method() === "POST",
    { timeout: 30000 });
  await page.goto(base + "/");
  if (!(await page.locator("nav.rail").isVisible())) fail("the module rail is not visible");
  if (!(await page.locator("#quit-button").isVisible())) fail("the Quit control is missing");
  const product = await page.locator(".topbar .product").textContent();
  if (product.trim() !== "NORVANE") fail("product name shows " + JSON.stringify(product));
  const answer = await heartbeat;
  if (answer.status() !== 200) fail("heartbeat answered " + answer.status());
  const body = await answer.json();
  if (body.ok !== true) fail("heartbeat body " + JSON.stringify(body));

  // Setup: the KEFRA panel loads its settings, and a backup taken from the page is listed.
  await page.goto(base + "/settings");
  const rows = page.locator("#backups-table tbody tr");
  await page.waitForFunction(
    () => document.querySelector("#kefra-settings [name=next_pdf_id]")?.value === "1",
    null, { timeout: 15000 });
  await page.waitForFunction(
    () => document.querySelector("#backup-config [name=retention_count]").value !== "",
    null, { timeout: 15000 });
  const before = await rows.count();
  await page.locator("#backup-now").click();
  await page.waitForFunction(
    (n) => document.querySelectorAll("#backups-table tbody tr").length > n, before,
    { timeout: 30000 });
  const statusText = await page.locator("#backups-status").textContent();
  if (!/^Backup norvane-\d{8}-\d{6}(-\d+)?\.db taken\.$/.test(statusText)) {
    fail("backup status reads " + JSON.stringify(statusText));
  }

  // A restore reloads the page: no value of the replaced data stays on screen.
  page.on("dialog", (dialog) => dialog.accept());
  const saved = await page.evaluate(async () => {
    const response = await fetch("/kefra/settings/api/settings", {
      method: "PUT", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ next_pdf_id: 7 }),
    });
    return response.status;
  });
  if (saved !== 200) fail("saving next_pdf_id answered " + saved);
  await page.reload();
  await page.waitForFunction(
    () => document.querySelector("#kefra-settings [name=next_pdf_id]")?.value === "7",
    null, { timeout: 15000 });
  await rows.first().getByRole("button", { name: "Restore" }).click();
  await page.waitForFunction(
    () => document.querySelector("#kefra-settings [name=next_pdf_id]")?.value === "1" &&
      /^Restored /.test(document.querySelector("#backups-status")?.textContent ?? ""),
    null, { timeout: 30000 });

  // Downloading an OCR language runs as a job: the page follows its progress to the end and
  // then lists the language.
  const install = page.locator("#kefra-ocr-active [name=install]");
  await page.waitForFunction(
    () => [...document.querySelectorAll("#kefra-ocr-active [name=install] option")]
      .some((option) => option.value === "cat"),
    null, { timeout: 15000 });
  await install.selectOption("cat");
  await page.locator("#kefra-ocr-install").click();
  await page.waitForSelector("#kefra-ocr-job .job-progress[data-state=running]", { timeout: 15000 });
  await page.waitForSelector("#kefra-ocr-job .job-progress[data-state=done]", { timeout: 30000 });
  const bar = await page.locator("#kefra-ocr-job progress").evaluate((p) => [p.value, p.max]);
  if (bar[0] !== 300000 || bar[1] !== 300000) fail("the progress bar ended at " + bar);
  await page.waitForFunction(
    () => [...document.querySelectorAll("#kefra-ocr-installed tbody td")]
      .some((cell) => cell.textContent === "cat"),
    null, { timeout: 15000 });
  const ocrStatus = await page.locator("#kefra-ocr-status").textContent();
  if (ocrStatus !== "Installed cat.") fail("OCR status reads " + JSON.stringify(ocrStatus));
  if (statSync(join(tessdata, "cat.traineddata")).size !== 300000) fail("cat.traineddata is not whole");

  // Quit from the page: the process must end with status 0.
  const exited = new Promise((resolve) => server.on("exit", (code) => resolve(code)));
  await page.locator("#quit-button").click();
  const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r("timeout"), 20000))]);
  if (code !== 0) fail("Quit ended the server with " + code);
  if (!(await page.locator("#shell-stopped").isVisible())) fail("no stopped notice after Quit");
} catch (error) {
  fail(error.stack || String(error));
} finally {
  if (browser) await browser.close();
  if (server && server.exitCode === null) server.kill("SIGKILL");
  if (languageData) languageData.close();
  rmSync(dataDir, { recursive: true, force: true });
}
if (!process.exitCode) console.log("browser shell test passed");
