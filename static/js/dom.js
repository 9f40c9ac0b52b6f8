// Small element builders shared by the pages' scripts.

// A small button that runs `action` when clicked; `title` is its tooltip.
export function button(label, action, title = "") {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "btn small";
  b.textContent = label;
  if (title) b.title = title;
  b.addEventListener("click", action);
  return b;
}
