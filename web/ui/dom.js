// Small helpers for building the page. Every text that comes from the drive
// box (names of images and CP/M files are bytes from outside) goes into the
// page as a text node, never as markup.

// An element with properties and children: "text" sets its text, "class"
// its class, "on..." adds a listener, other keys are attributes (false and
// null leave one out, true sets it empty). Children are nodes or strings,
// and strings become text nodes.
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'text') node.textContent = String(value);
    else if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children) {
    if (child !== null && child !== undefined && child !== false) node.append(child);
  }
  return node;
}

// An error slot (an element with role="alert") shows the API's own message.
export function showError(slot, error) {
  slot.textContent = error && error.message ? error.message : String(error);
  slot.hidden = false;
}

export function clearError(slot) {
  slot.textContent = '';
  slot.hidden = true;
}

// A sentence for screen readers, spoken once (the page's polite status).
export function announce(text) {
  const slot = document.getElementById('announce');
  slot.textContent = '';
  // A new text node in a later task is announced even when the text repeats.
  setTimeout(() => { slot.textContent = text; }, 50);
}

export function formatBytes(bytes) {
  if (typeof bytes !== 'number') return '';
  if (bytes < 1024) return `${bytes} bytes`;
  const kib = bytes / 1024;
  return `${kib >= 100 ? Math.round(kib) : kib.toFixed(1).replace(/\.0$/, '')} KiB`;
}

// "5 s ago", "3 min ago", ... for a time in ms since 1970; "never" for 0.
export function ago(ms, now = Date.now()) {
  if (!ms) return 'never';
  const seconds = Math.max(0, Math.round((now - ms) / 1000));
  if (seconds < 60) return `${seconds} s ago`;
  if (seconds < 3600) return `${Math.round(seconds / 60)} min ago`;
  if (seconds < 86400) return `${Math.round(seconds / 3600)} h ago`;
  return new Date(ms).toLocaleString();
}

export function driveName(letter) {
  return `${String(letter).toUpperCase()}:`;
}

// Runs an action of a button: the button is disabled meanwhile, and a
// failure shows in the slot given, near the button.
export async function withButton(button, slot, action) {
  if (slot) clearError(slot);
  if (button) button.disabled = true;
  try {
    return await action();
  } catch (error) {
    if (slot) showError(slot, error);
    return undefined;
  } finally {
    if (button) button.disabled = false;
  }
}

// A question in the page's dialog: resolves to true (or the text typed,
// when an input is asked for) on OK, and null on Cancel or Escape.
export function ask({ text, label = null, value = '', ok = 'OK' }) {
  const dialog = document.getElementById('ask');
  const field = document.getElementById('ask-field');
  const input = document.getElementById('ask-input');
  document.getElementById('ask-text').textContent = text;
  document.getElementById('ask-ok').textContent = ok;
  field.hidden = label === null;
  document.getElementById('ask-label').textContent = label ?? '';
  input.value = value;
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      if (dialog.returnValue !== 'ok') resolve(null);
      else resolve(label === null ? true : input.value.trim() || null);
    }, { once: true });
    dialog.returnValue = '';
    dialog.showModal();
    if (label !== null) input.select();
  });
}
