// ID history of the Movements page: the journal of ID operations, and locking or unlocking
// movements by id. The list is reloaded after every write; nothing is kept on the client.
import { callJson, statusLine } from "/static/js/api.js";

const form = document.getElementById("id-lock-form");
const idsInput = document.getElementById("id-lock-ids");
const body = document.querySelector("#id-history tbody");
const status = statusLine(document.getElementById("id-history-status"));

function cell(text, className) {
  const td = document.createElement("td");
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

async function loadHistory() {
  const data = await callJson("GET", "/kefra/id-tools/history");
  body.replaceChildren();
  if (data.operations.length === 0) {
    const tr = document.createElement("tr");
    const td = cell("No ID operations yet.");
    td.colSpan = 6;
    tr.append(td);
    body.append(tr);
    return;
  }
  for (const op of data.operations) {
    const tr = document.createElement("tr");
    tr.dataset.opType = op.op_type;
    const when = op.created_at ? new Date(op.created_at).toLocaleString() : "";
    tr.append(cell(String(op.id)), cell(when), cell(op.op_type), cell(op.summary || ""),
      cell(String(op.rows), "num"), cell(op.status + (op.undoable ? " (latest)" : "")));
    body.append(tr);
  }
}

form.addEventListener("submit", async (event) => {
  event.preventDefault();
  const action = event.submitter ? event.submitter.value : "lock";
  const parts = idsInput.value.split(/[\s,;]+/).filter((p) => p !== "");
  if (parts.length === 0 || parts.some((p) => !/^\d+$/.test(p))) {
    status("Enter one or more movement ids, such as 12, 15.", "error");
    return;
  }
  try {
    const result = await callJson("POST", "/kefra/id-tools/lock",
      { action, ids: parts.map(Number) });
    let message = (action === "lock" ? "Locked " : "Unlocked ") + result.changed + " movement(s).";
    if (!result.mirror_ok) message += " The journal copy beside the database could not be written.";
    status(message, "ok");
    await loadHistory();
  } catch (error) {
    status(error.message, "error");
  }
});

loadHistory().catch((error) => status("Could not load the ID history: " + error.message, "error"));
