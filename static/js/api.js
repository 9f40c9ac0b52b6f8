// Small helpers shared by the pages' scripts: JSON calls to the server and a status line.

// Sends `body` as JSON (when given) and returns the parsed answer. A failed status, or an answer
// with `ok` false, throws an Error carrying the server's `error` text.
export async function callJson(method, url, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(url, options);
  const data = await response.json().catch(() => ({}));
  if (!response.ok || data.ok === false) {
    throw new Error(data.error || data.message || "HTTP " + response.status);
  }
  return data;
}

// A function that shows a message in `element`, styled by `kind` ("ok", "error" or none).
export function statusLine(element) {
  return (message, kind) => {
    element.textContent = message;
    element.className = "form-status " + (kind || "");
  };
}
