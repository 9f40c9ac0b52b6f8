// The Reconcile screen. It keeps no state of its own: every action names the rows (and their
// versions) it saw, and a 409 answer means something changed meanwhile, so the whole state is
// read again instead of acting on what the user no longer sees.
import { statusLine } from "/static/js/api.js";
import { button } from "/static/js/dom.js";

const API = "/kefra/reconcile/api";
const PAGE = 100;  // rows of a pool drawn at a time: thousands stay fast
const show = statusLine(document.getElementById("reconcile-status"));
const $ = (id) => document.getElementById(id);

let state = { proposals: [], invoices: [], bank: [] };
let focused = 0;
const selected = { invoice: null, bank: new Set() };
const shown = { invoice: PAGE, bank: PAGE };
let matchedPage = 1;

class StaleState extends Error {}

async function call(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(API + path, options);
  const data = await response.json().catch(() => ({}));
  if (response.status === 409 && data.error === "stale") throw new StaleState();
  if (!response.ok || data.ok === false) throw new Error(data.error || "HTTP " + response.status);
  return data;
}

// The versions of every brief the action refers to.
function seen(...briefs) {
  const versions = {};
  for (const brief of briefs.flat()) if (brief) versions[brief.id] = brief.v;
  return versions;
}

async function act(work, done) {
  try {
    const answer = await work();
    show(done(answer), "ok");
  } catch (error) {
    if (error instanceof StaleState) {
      show("Something changed meanwhile; the screen was reloaded.", "error");
    } else {
      show(error.message, "error");
    }
  }
  await reload();
}

function briefElement(brief) {
  const box = document.createElement("div");
  box.className = "brief";
  const amount = document.createElement("span");
  amount.className = "amount";
  amount.textContent = brief.amount;
  const name = document.createElement("strong");
  name.textContent = brief.name;
  const meta = document.createElement("div");
  meta.className = "meta";
  meta.textContent = [brief.pdf_number ? "#" + brief.pdf_number : null, brief.invoice_number,
    brief.date, brief.movement_type].filter(Boolean).join(" · ");
  box.append(amount, name, meta);
  return box;
}

function confirmProposal(proposal) {
  return act(() => call("POST", "/match", { invoice_id: proposal.invoice.id,
    bank_id: proposal.bank.id, auto: true, seen: seen(proposal.invoice, proposal.bank) }),
  () => "Matched " + proposal.invoice.name + ".");
}

function rejectProposal(proposal) {
  return act(() => call("POST", "/reject", { invoice_id: proposal.invoice.id,
    bank_id: proposal.bank.id, seen: seen(proposal.invoice, proposal.bank) }),
  () => "This pair will not be proposed again.");
}

function renderProposals() {
  const list = $("proposals");
  list.replaceChildren();
  state.proposals.forEach((proposal, index) => {
    const card = document.createElement("li");
    card.className = "proposal";
    card.tabIndex = index === focused ? 0 : -1;
    card.dataset.index = index;
    const invoices = proposal.invoice ? [proposal.invoice] : proposal.invoices;
    const left = document.createElement("div");
    for (const invoice of invoices) left.append(briefElement(invoice));
    const right = briefElement(proposal.bank);
    const reason = document.createElement("div");
    reason.className = "reason";
    reason.textContent = proposal.reason;
    if (proposal.high) {
      const badge = document.createElement("span");
      badge.className = "badge high";
      badge.textContent = "high";
      reason.prepend(badge, " ");
    }
    const actions = document.createElement("div");
    actions.className = "actions";
    if (proposal.kind === "1:1") {
      actions.append(button("Confirm", () => confirmProposal(proposal), "Match these two (c)"),
        button("Reject", () => rejectProposal(proposal), "Never propose this pair again (r)"));
    }
    card.append(left, right, actions, reason);
    card.addEventListener("focus", () => { focused = index; });
    list.append(card);
  });
  const high = state.proposals.filter((p) => p.kind === "1:1" && p.high).length;
  $("proposal-count").textContent = state.proposals.length;
  $("confirm-all-high").textContent = `Confirm all high (${high})`;
  $("confirm-all-high").disabled = high === 0;
  $("proposals-empty").hidden = state.proposals.length > 0;
}

function matchesSearch(brief, query) {
  if (!query) return true;
  const text = [brief.name, brief.invoice_number, brief.amount, brief.date, brief.pdf_number]
    .filter((v) => v !== null && v !== undefined).join(" ").toLowerCase();
  return text.includes(query.toLowerCase());
}

function renderPool(side) {
  const rows = side === "invoice" ? state.invoices : state.bank;
  const query = $(side + "-search").value.trim();
  const filtered = rows.filter((brief) => matchesSearch(brief, query));
  const list = $(side + "-pool");
  list.replaceChildren();
  for (const brief of filtered.slice(0, shown[side])) {
    const item = document.createElement("li");
    const label = document.createElement("label");
    const input = document.createElement("input");
    input.type = side === "invoice" ? "radio" : "checkbox";
    input.name = side + "-choice";
    input.value = brief.id;
    input.checked = side === "invoice" ? selected.invoice === brief.id : selected.bank.has(brief.id);
    input.addEventListener("change", () => {
      if (side === "invoice") selected.invoice = brief.id;
      else if (input.checked) selected.bank.add(brief.id);
      else selected.bank.delete(brief.id);
      renderSelection();
    });
    label.append(input, briefElement(brief));
    item.append(label);
    list.append(item);
  }
  $(side + "-count").textContent = `(${filtered.length}${filtered.length !== rows.length ? " of " + rows.length : ""})`;
  $(side + "-more").hidden = filtered.length <= shown[side];
}

function byId(list, id) {
  return list.find((brief) => brief.id === id);
}

function renderSelection() {
  const invoice = byId(state.invoices, selected.invoice);
  const banks = [...selected.bank].map((id) => byId(state.bank, id)).filter(Boolean);
  $("match-selected").disabled = !invoice || banks.length === 0;
  $("match-selected").textContent = banks.length > 1 ? `Merge ${banks.length} bank rows into the invoice` : "Match";
  $("create-invoices").disabled = banks.length === 0 || Boolean(invoice);
  $("archive-selected").disabled = !invoice && banks.length === 0;
  $("selection-summary").textContent = invoice || banks.length
    ? `${invoice ? invoice.name : "No invoice"} · ${banks.length} bank row(s) chosen`
    : "Choose an invoice and one or more bank rows.";
}

let matchedAsked = 0;
async function renderMatched() {
  const asked = ++matchedAsked;
  const query = new URLSearchParams({ q: $("matched-search").value, page: matchedPage, per_page: 25 });
  const answer = await call("GET", "/matched?" + query);
  if (asked !== matchedAsked) return;  // a later search or page change wins
  const body = $("matched-table").tBodies[0];
  body.replaceChildren();
  for (const row of answer.matched) {
    const tr = body.insertRow();
    for (const value of [row.pdf_number ?? "—", row.company_name, row.invoice_date ?? "",
      row.bank_reason ?? "", row.bank_date ?? ""]) tr.insertCell().textContent = value;
    const amount = tr.insertCell();
    amount.className = "num";
    amount.textContent = row.amount;
    tr.insertCell().append(button("Unmatch",
      () => act(() => call("POST", "/unmatch", { movement_id: row.id }), () => "Unmatched."),
      "Separate the invoice and the bank row again"));
  }
  $("matched-page").textContent = `Page ${answer.page} of ${Math.max(answer.pages, 1)} (${answer.total})`;
  $("matched-prev").disabled = answer.page <= 1;
  $("matched-next").disabled = answer.page >= answer.pages;
}

async function renderArchive() {
  const answer = await call("GET", "/archived");
  const list = $("archive-list");
  list.replaceChildren();
  if (!answer.items.length) {
    const empty = document.createElement("li");
    empty.className = "list-note";
    empty.textContent = "Nothing archived. Archive takes a row out of its unmatched list without deleting it.";
    list.append(empty);
  }
  for (const brief of answer.items) {
    const item = document.createElement("li");
    item.append(briefElement(brief), button("Restore",
      () => act(() => call("POST", "/unarchive", { ids: [brief.id], seen: seen(brief) }), () => "Restored."),
      "Back to its unmatched list"));
    list.append(item);
  }
}

async function reload() {
  try {
    state = await call("GET", "/state");
  } catch (error) {
    show(error.message, "error");
    return;
  }
  selected.invoice = byId(state.invoices, selected.invoice) ? selected.invoice : null;
  for (const id of [...selected.bank]) if (!byId(state.bank, id)) selected.bank.delete(id);
  focused = Math.min(focused, Math.max(state.proposals.length - 1, 0));
  renderProposals();
  renderPool("invoice");
  renderPool("bank");
  renderSelection();
  await Promise.all([renderMatched(), renderArchive()]).catch((error) => show(error.message, "error"));
  document.dispatchEvent(new CustomEvent("kefra:proposals", { detail: state.proposals.length }));
}

$("confirm-all-high").addEventListener("click", () =>
  act(() => call("POST", "/confirm-all-high", {}), (answer) => `Confirmed ${answer.confirmed} match(es).`));
$("match-selected").addEventListener("click", () => {
  const invoice = byId(state.invoices, selected.invoice);
  const banks = [...selected.bank].map((id) => byId(state.bank, id));
  const done = () => { selected.invoice = null; selected.bank.clear(); };
  if (banks.length === 1) {
    act(() => call("POST", "/match", { invoice_id: invoice.id, bank_id: banks[0].id, auto: false,
      seen: seen(invoice, banks) }), () => { done(); return "Matched."; });
  } else {
    act(() => call("POST", "/merge", { invoice_id: invoice.id, bank_ids: banks.map((b) => b.id),
      seen: seen(invoice, banks) }), (answer) => { done(); return `Merged ${answer.merged} bank rows.`; });
  }
});
$("create-invoices").addEventListener("click", () => {
  const banks = [...selected.bank].map((id) => byId(state.bank, id));
  if (!window.confirm(`Create ${banks.length} invoice(s) without a document from these bank rows?`)) return;
  act(() => call("POST", "/create-invoices", { bank_ids: banks.map((b) => b.id), seen: seen(banks) }),
    (answer) => { selected.bank.clear(); return `Created ${answer.created} invoice(s).`; });
});
$("archive-selected").addEventListener("click", () => {
  const rows = [byId(state.invoices, selected.invoice), ...[...selected.bank].map((id) => byId(state.bank, id))]
    .filter(Boolean);
  act(() => call("POST", "/archive", { ids: rows.map((r) => r.id), seen: seen(rows) }),
    (answer) => { selected.invoice = null; selected.bank.clear(); return `Archived ${answer.archived}.`; });
});
for (const side of ["invoice", "bank"]) {
  $(side + "-search").addEventListener("input", () => { shown[side] = PAGE; renderPool(side); });
  $(side + "-more").addEventListener("click", () => { shown[side] += PAGE; renderPool(side); });
}
let typing;
$("matched-search").addEventListener("input", () => {
  clearTimeout(typing);
  typing = setTimeout(() => { matchedPage = 1; renderMatched().catch((e) => show(e.message, "error")); }, 250);
});
$("matched-prev").addEventListener("click", () => { matchedPage -= 1; renderMatched(); });
$("matched-next").addEventListener("click", () => { matchedPage += 1; renderMatched(); });

function focusCard(index) {
  const cards = document.querySelectorAll("#proposals .proposal");
  if (!cards.length) return;
  focused = Math.max(0, Math.min(index, cards.length - 1));
  cards.forEach((card, i) => { card.tabIndex = i === focused ? 0 : -1; });
  cards[focused].focus();
}

document.addEventListener("keydown", (event) => {
  if (event.target.matches("input, select, textarea") || event.ctrlKey || event.metaKey || event.altKey) return;
  const proposal = state.proposals[focused];
  if (event.key === "j" || event.key === "ArrowDown") focusCard(focused + 1);
  else if (event.key === "k" || event.key === "ArrowUp") focusCard(focused - 1);
  else if (event.key === "c" && proposal && proposal.kind === "1:1") confirmProposal(proposal);
  else if (event.key === "r" && proposal && proposal.kind === "1:1") rejectProposal(proposal);
  else if (event.key === "/") $("invoice-search").focus();
  else return;
  event.preventDefault();
});

reload();
