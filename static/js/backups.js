// Backups card of the Setup screen: list, take, download, restore and delete database
// snapshots, and the automatic-backup settings.

import { callJson, statusLine } from "/static/js/api.js";

const show = statusLine(document.getElementById("backups-status"));
const table = document.querySelector("#backups-table tbody");
const empty = document.getElementById("backups-empty");
const nowButton = document.getElementById("backup-now");
const withFiles = document.getElementById("backup-with-files");
const configForm = document.getElementById("backup-config");
const kRestoredMessageKey = "norvane.backups.restored";
let restoring = false;  // one restore at a time: its buttons stay disabled until it ends

function setRestoring(value) {
  restoring = value;
  for (const b of table.querySelectorAll("button.restore")) b.disabled = value;
}

function humanSize(bytes) {
  if (bytes >= 1024 * 1024) return (bytes / (1024 * 1024)).toFixed(1) + " MB";
  if (bytes >= 1024) return Math.round(bytes / 1024) + " KB";
  return bytes + " B";
}

function link(text, href) {
  const a = document.createElement("a");
  a.textContent = text;
  a.href = href;
  a.download = "";
  return a;
}

function button(text, handler, kind) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "btn small " + (kind || "");
  b.textContent = text;
  b.addEventListener("click", handler);
  return b;
}

function render(backups) {
  table.replaceChildren();
  empty.hidden = backups.length > 0;
  for (const backup of backups) {
    const row = table.insertRow();
    const name = encodeURIComponent(backup.filename);
    row.insertCell().append(link(backup.filename, "/api/settings/backup/" + name));
    row.insertCell().textContent = backup.created_at
      ? new Date(backup.created_at).toLocaleString()
      : "";
    const size = row.insertCell();
    size.className = "num";
    size.textContent = humanSize(backup.size) + (backup.has_files ? " (with PDFs)" : "");
    const actions = row.insertCell();
    actions.className = "row-actions";
    if (backup.has_files) {
      actions.append(link("PDFs", "/api/settings/backup/" + name + "/files"));
    }
    const restoreButton = button("Restore", () => restore(backup.filename));
    restoreButton.classList.add("restore");
    restoreButton.disabled = restoring;
    actions.append(
      restoreButton,
      button("Delete", () => remove(backup.filename), "danger"),
    );
  }
}

async function refresh() {
  try {
    render((await callJson("GET", "/api/settings/backups")).backups);
  } catch (error) {
    show("Could not list the backups: " + error.message, "error");
  }
}

async function restore(filename) {
  const question =
    "Replace the current data with the backup " + filename + "?\n\n" +
    "A safety backup of the current data is taken first.";
  if (!window.confirm(question)) return;
  show("Restoring " + filename + "…");
  setRestoring(true);
  try {
    const result = await callJson("POST", "/api/settings/restore", { filename });
    let message = "Restored " + filename + ". Safety backup: " + result.safety_backup + ".";
    if (result.files?.error) message += " The module files could not be restored: " + result.files.error;
    if (result.warning) message += " " + result.warning;
    // Every value on this page may have changed with the data: reload it, keeping the message.
    sessionStorage.setItem(kRestoredMessageKey, JSON.stringify({ message, ok: !result.warning }));
    window.location.reload();
    return;
  } catch (error) {
    show("The restore did not happen: " + error.message, "error");
  }
  setRestoring(false);
  refresh();
}

async function remove(filename) {
  if (!window.confirm("Delete the backup " + filename + "? This cannot be undone.")) return;
  try {
    const result = await callJson("DELETE", "/api/settings/backup/" + encodeURIComponent(filename));
    show(result.deleted ? "Deleted " + filename + "." : filename + " was already gone.", "ok");
  } catch (error) {
    show("Could not delete " + filename + ": " + error.message, "error");
  }
  refresh();
}

nowButton?.addEventListener("click", async () => {
  nowButton.disabled = true;
  show("Backing up…");
  try {
    const result = await callJson("POST", "/api/settings/backup", { include_files: withFiles.checked });
    show("Backup " + result.filename + " taken.", "ok");
  } catch (error) {
    show("The backup failed: " + error.message, "error");
  } finally {
    nowButton.disabled = false;
  }
  refresh();
});

async function loadConfig() {
  try {
    const config = await callJson("GET", "/api/settings/backup-config");
    configForm.elements.retention_count.value = config.retention_count;
    configForm.elements.interval_hours.value = config.interval_hours;
  } catch (error) {
    show("Could not load the backup settings: " + error.message, "error");
  }
}

configForm?.addEventListener("submit", async (event) => {
  event.preventDefault();
  const body = {};
  for (const name of ["retention_count", "interval_hours"]) {
    const value = Number(configForm.elements[name].value);
    if (!Number.isInteger(value) || value < 1) {
      show("Both values must be whole numbers of at least 1.", "error");
      return;
    }
    body[name] = value;
  }
  try {
    const saved = await callJson("POST", "/api/settings/backup-config", body);
    configForm.elements.retention_count.value = saved.retention_count;
    configForm.elements.interval_hours.value = saved.interval_hours;
    show("Backup settings saved.", "ok");
  } catch (error) {
    show("Could not save the backup settings: " + error.message, "error");
  }
});

if (table) {
  const restored = sessionStorage.getItem(kRestoredMessageKey);
  if (restored) {
    sessionStorage.removeItem(kRestoredMessageKey);
    const { message, ok } = JSON.parse(restored);
    show(message, ok ? "ok" : "error");
  }
  refresh();
  loadConfig();
}
