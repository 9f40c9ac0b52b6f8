// What the browser tests share: the norvane process on a data folder of its own, and Debian's
// Chromium driven by playwright-core.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

// NORVANE opens only for the user who started it. The tests sign in as that user does: a page
// through a one-time sign-in address, a script (this process's own fetch calls) with the
// access token from the data folder as a bearer token.
const signedIn = new Map();  // base address -> access token
let lastBase;
const plainFetch = globalThis.fetch;
globalThis.fetch = (input, init = {}) => {
  const url = input instanceof URL ? input.href : typeof input === "string" ? input : input.url;
  for (const [base, token] of signedIn) {
    if (url === base || url.startsWith(base + "/")) {
      const headers = new Headers(init.headers || {});
      if (!headers.has("Authorization")) headers.set("Authorization", "Bearer " + token);
      return plainFetch(input, { ...init, headers });
    }
  }
  return plainFetch(input, init);
};

// Signs a page in: asks the program for a one-time sign-in address, as a second launch does,
// and opens it, which leads to the home page with the session cookie set. The page is then
// left blank, so that the test's first page is loaded by the test, as before.
export async function logIn(page, base = lastBase) {
  const response = await fetch(base + "/api/login-link", { method: "POST" });
  if (response.status !== 200) throw new Error("no sign-in address: " + response.status);
  const { path } = await response.json();
  const opened = await page.goto(base + path);
  if (!opened || opened.status() !== 200) throw new Error("signing in answered " + opened?.status());
  await page.goto("about:blank");
}

// Starts the binary and resolves with the process, its base address and its access token once
// the banner shows.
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
        const base = `http://127.0.0.1:${match[1]}`;
        const token = readFileSync(join(dataDir, "access.token"), "utf8").trim();
        signedIn.set(base, token);
        lastBase = base;
        resolve({ server, base, token });
      }
    });
    server.on("exit", (code) => reject(new Error("server exited early with " + code)));
  });
}

// Every page it opens comes signed in to the program started last.
export async function launchChromium() {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (options) => {
    const page = await newPage(options);
    if (lastBase) await logIn(page);
    return page;
  };
  return browser;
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
