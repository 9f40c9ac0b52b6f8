// What the browser tests share: the norvane process on a data folder of its own, and Debian's
// Chromium driven by playwright-core.
import { spawn } from "node:child_process";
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
