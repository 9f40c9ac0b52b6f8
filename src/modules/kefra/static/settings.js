// KEFRA panel of the Setup screen: reads every setting with one GET and saves with one PUT.

const form = document.getElementById("kefra-settings");
const status = document.getElementById("kefra-settings-status");
const endpoint = form?.dataset.endpoint;
const counterNotice = document.getElementById("kefra-id-counter-notice");
let loaded = {};

function show(message, kind) {
  status.textContent = message;
  status.className = "form-status " + (kind || "");
}

function fill(settings) {
  loaded = settings;
  for (const element of form.elements) {
    if (!element.name || !(element.name in settings)) continue;
    const value = settings[element.name];
    if (element.type === "checkbox") element.checked = value === true;
    else element.value = value ?? "";
  }
  for (const hint of form.querySelectorAll("[data-when]")) {
    hint.hidden = settings[hint.dataset.when] !== true;
  }
  form.elements.pdf_storage_folder.disabled = settings.pdf_folder_fixed === true;
}

async function load() {
  try {
    const response = await fetch(endpoint);
    if (!response.ok) throw new Error("HTTP " + response.status);
    fill(await response.json());
  } catch (error) {
    show("Could not load the KEFRA settings: " + error.message, "error");
  }
}

// Says so when this run had to raise the ID counter past IDs that stored PDFs or the ID journal
// show in use (a restored backup brings back an older counter).
async function loadCounterNotice() {
  try {
    const response = await fetch("/kefra/settings/api/id-counter");
    if (!response.ok) return;
    const raise = (await response.json()).counter_raise;
    counterNotice.textContent = raise ? raise.notice : "";
    counterNotice.hidden = !raise;
  } catch {
    // Only a notice: the settings stay usable without it.
  }
}

function changedFields() {
  const body = {};
  for (const element of form.elements) {
    if (!element.name || element.disabled) continue;
    const value = element.type === "checkbox" ? element.checked : element.value;
    if (String(value) !== String(loaded[element.name] ?? "")) body[element.name] = value;
  }
  return body;
}

async function save(body) {
  const response = await fetch(endpoint, {
    method: "PUT",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  return { status: response.status, data: await response.json().catch(() => ({})) };
}

form?.addEventListener("submit", async (event) => {
  event.preventDefault();
  const body = changedFields();
  if (Object.keys(body).length === 0) {
    show("Nothing to save.", "");
    return;
  }
  show("Saving…", "");
  let answer = await save(body);
  if (answer.status === 409 && /Confirm explicitly/.test(answer.data.error || "")) {
    if (confirm(answer.data.error)) answer = await save({ ...body, next_pdf_id_confirm: true });
  }
  if (answer.status === 200) {
    show("Saved.", "ok");
  } else if (answer.data.errors) {
    show(answer.data.errors.join(" "), "error");
  } else {
    show(answer.data.error || "The settings could not be saved.", "error");
  }
  await load();
  if (answer.status === 200) show("Saved.", "ok");
});

if (form) {
  load();
  if (counterNotice) loadCounterNotice();
}
