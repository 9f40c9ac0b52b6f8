// What the browser tests share: the norvane process on a data folder of its own, and Debian's
// Chromium driven by playwright-core.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

// Starts the binary and resolves with the process and its base address once the banner shows.
export function startNorvane(binary, dataDir, env = {}) {
  return new Promise((resolve, reject) => {
    const server = spawn(binary, [], {
      env: { ...process.env, NORVANE_DATA_DIR: dataDir, NORVANE_NO_BROWSER: "1", ...env },
      stdio: ["ignore", "pipe", "inherit"],
    });
    let output = "";
    const timer = setTimeout(() => reject(new Error("no banner within 60 s: " + output)), 60000);
    server.stdout.on("data", (chunk) => {
      output += chunk;
      const match = output.match(/http:\/\/127\.0\.0\.1:(\d+)/);
      if (match && output.includes("Modules:")) {
        clearTimeout(timer);
        resolve({ server, base: `http://127.0.0.1:${match[1]}` });
      }
    });
    server.on("exit", (code) => reject(new Error("server exited early with " + code)));
  });
}

export function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// Marks the test failed and goes on, so that one run reports every problem it sees.
export function fail(message) {
  console.error("FAIL: " + message);
  process.exitCode = 1;
}

// Runs `body({ base, browser })` against a norvane of its own on a fresh data folder, with
// Chromium started, and cleans both up whatever happens.
export async function browserTest(label, binary, body) {
  const dataDir = mkdtempSync(join(tmpdir(), `norvane-${label}-`));
  let server;
  let browser;
  try {
    let base;
    ({ server, base } = await startNorvane(binary, dataDir));
    browser = await launchChromium();
    await body({ base, browser });
  } catch (error) {
    fail(error.stack || String(error));
  } finally {
    if (browser) await browser.close();
    if (server && server.exitCode === null) server.kill("SIGKILL");
    rmSync(dataDir, { recursive: true, force: true });
  }
  if (!process.exitCode) console.log(`browser ${label} test passed`);
}

// Sends one file to the import route as the dashboard does; throws unless it was imported.
export async function uploadFile(base, name, content) {
  const form = new FormData();
  form.append("files", new Blob([Buffer.from(content, "latin1")]), name);
  const response = await fetch(base + "/kefra/import/upload",
    { method: "POST", body: form, headers: { "Sec-Fetch-Site": "same-origin" } });
  const answer = await response.json();
  if (response.status !== 200 || !["ok", "not_searchable"].includes(answer.results[0].status)) {
    throw new Error(name + " was not imported: " + JSON.stringify(answer));
  }
  return answer;
}
