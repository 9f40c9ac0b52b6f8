// Bank statement formats of the KEFRA settings panel: the saved ones, and a new one made from a
// sample statement by choosing which column holds which field.
import { callJson, statusLine } from "/static/js/api.js";
import { button } from "/static/js/dom.js";

const table = document.querySelector("#kefra-templates-table tbody");
const form = document.getElementById("kefra-template-form");
const preview = document.getElementById("kefra-template-preview");
const show = statusLine(document.getElementById("kefra-templates-status"));
let fields = [];

async function refresh() {
  const answer = await callJson("GET", "/kefra/api/bank-templates");
  fields = answer.fields;
  table.replaceChildren();
  for (const template of answer.templates) {
    const row = table.insertRow();
    row.insertCell().textContent = template.name;
    row.insertCell().textContent = template.header_row;
    row.insertCell().textContent = template.is_default ? "Yes" : "";
    const actions = row.insertCell();
    if (!template.is_default) {
      actions.append(button("Make default", () => act("POST", template, "/set-default")));
    }
    actions.append(button("Delete", () => {
      if (window.confirm("Delete the format " + template.name + "?")) act("DELETE", template, "");
    }));
  }
}

async function act(method, template, suffix) {
  try {
    await callJson(method, "/kefra/api/bank-templates/" + template.id + suffix);
    await refresh();
    show("Saved.", "ok");
  } catch (error) {
    show(error.message, "error");
  }
}

// The sample's first rows, with a field chooser above each column.
function renderPreview(answer) {
  preview.replaceChildren();
  const head = preview.createTHead().insertRow();
  for (let column = 0; column < answer.num_columns; column++) {
    const select = document.createElement("select");
    select.dataset.column = column;
    select.append(new Option("(ignore)", ""));
    for (const field of fields) {
      select.append(new Option(field.label + (field.required ? " *" : ""), field.value));
    }
    head.insertCell().append(select);
  }
  const body = preview.createTBody();
  for (const line of answer.preview) {
    const row = body.insertRow();
    for (let column = 0; column < answer.num_columns; column++) {
      row.insertCell().textContent = line.cells[column] ?? "";
    }
  }
}

form.elements.sample.addEventListener("change", async () => {
  const file = form.elements.sample.files[0];
  if (!file) return;
  const data = new FormData();
  data.append("file", file, file.name);
  const response = await fetch("/kefra/api/bank-templates/detect", { method: "POST", body: data });
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) {
    show(answer.error || "The sample could not be read.", "error");
    return;
  }
  if (!form.elements.name.value) form.elements.name.value = file.name.replace(/\.[^.]+$/, "");
  renderPreview(answer);
  show("Choose the field of each column, then save.", "");
});

form.addEventListener("submit", async (event) => {
  event.preventDefault();
  const mapping = {};
  const headers = [];
  for (const select of preview.querySelectorAll("select")) {
    if (select.value) mapping[select.dataset.column] = select.value;
  }
  const headerRow = Number(form.elements.header_row.value || 0);
  const headerCells = preview.tBodies[0]?.rows[headerRow]?.cells ?? [];
  for (const cell of headerCells) headers.push(cell.textContent);
  try {
    await callJson("POST", "/kefra/api/bank-templates", {
      name: form.elements.name.value, column_mapping: mapping,
      header_row: headerRow, original_headers: headers,
    });
    form.reset();
    preview.replaceChildren();
    await refresh();
    show("Format saved.", "ok");
  } catch (error) {
    show(error.message, "error");
  }
});

refresh().catch((error) => show("Could not list the formats: " + error.message, "error"));
