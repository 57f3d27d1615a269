// The library: its images and folders with kind, size and where they are
// mounted; a new blank disk, uploads (a button, or files dropped on the
// section), downloads, rename and delete (after a question).
import { api, part } from './api.js';
import { announce, ask, clearError, driveName, el, formatBytes, showError, withButton } from './dom.js';

const KIND_WORDS = { flat: 'Flat image', d88: 'D88 image', folder: 'Folder', damaged: 'Damaged' };

export class Library {
  // onChange() runs after the library changed; onOpen(name) opens a disk's files.
  constructor({ onChange, onOpen }) {
    this.onChange = onChange;
    this.onOpen = onOpen;
    this.body = document.querySelector('#library-table tbody');
    this.error = document.getElementById('library-error');
    this.entries = [];
    const form = document.getElementById('new-disk');
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.create(form.querySelector('button'));
    });
    const upload = document.getElementById('upload');
    upload.addEventListener('change', async () => {
      await this.upload([...upload.files]);
      upload.value = '';
    });
    dropZone(document.getElementById('library'), (files) => this.upload(files));
  }

  // Reads GET /api/library; the entries, or [] when it failed (and says why).
  async load() {
    try {
      const answer = await api('GET', '/api/library');
      this.entries = answer.library || [];
      this.render();
    } catch (error) {
      showError(this.error, error);
      this.entries = [];
    }
    return this.entries;
  }

  render() {
    const rows = this.entries.map((entry) => this.row(entry));
    this.body.replaceChildren(...rows);
    document.getElementById('library-empty').hidden = rows.length !== 0;
  }

  row(entry) {
    const mounted = (entry.mounted || []).map(driveName).join(' ');
    const kind = entry.kind === 'damaged' && entry.reason ? `Damaged: ${entry.reason}` : (KIND_WORDS[entry.kind] || entry.kind);
    const actions = el('td', { class: 'actions' });
    const rowError = el('p', { class: 'error', role: 'alert', hidden: true });
    if (entry.kind !== 'damaged') {
      actions.append(el('button', { type: 'button', onclick: () => this.onOpen(entry.name),
        'aria-label': `Files on ${entry.name}` }, 'Files'));
    }
    if (entry.kind !== 'folder') {
      actions.append(el('a', { class: 'button', href: `/api/library/${part(entry.name)}`, download: entry.name,
        'aria-label': `Download ${entry.name}` }, 'Download'));
    }
    const rename = el('button', { type: 'button', 'aria-label': `Rename ${entry.name}` }, 'Rename');
    rename.addEventListener('click', () => this.rename(entry, rename, rowError));
    const remove = el('button', { type: 'button', class: 'danger', 'aria-label': `Delete ${entry.name}` }, 'Delete');
    remove.addEventListener('click', () => this.remove(entry, remove, rowError));
    actions.append(rename, remove, rowError);
    return el('tr', { 'data-name': entry.name },
      el('th', { scope: 'row', class: 'name', text: entry.name }),
      el('td', { text: kind }),
      el('td', { text: entry.kind === 'folder' ? '' : formatBytes(entry.size) }),
      el('td', { text: mounted || 'no' }),
      actions);
  }

  async create(button) {
    const input = document.getElementById('new-name');
    const kind = document.getElementById('new-kind').value;
    let name = input.value.trim();
    if (name && !/\.[^.]+$/.test(name)) name += kind === 'd88' ? '.d88' : '.img';
    const made = await withButton(button, this.error, () => api('POST', '/api/library', { json: { name, kind } }));
    if (made) {
      input.value = '';
      announce(`${made.name || name} is made.`);
      this.onChange();
    }
  }

  async upload(files) {
    clearError(this.error);
    for (const file of files) {
      try {
        await api('PUT', `/api/library/${part(file.name)}`, { bytes: file });
        announce(`${file.name} is uploaded.`);
      } catch (error) {
        showError(this.error, new Error(`${file.name}: ${error.message}`));
        break;
      }
    }
    this.onChange();
  }

  async rename(entry, button, slot) {
    const to = await ask({ text: `Rename ${entry.name} to:`, label: 'New name', value: entry.name, ok: 'Rename' });
    if (!to || to === entry.name) return;
    const done = await withButton(button, slot, () => api('POST', `/api/library/${part(entry.name)}/rename`, { json: { to } }));
    if (done) {
      announce(`${entry.name} is now ${to}.`);
      this.onChange();
    }
  }

  async remove(entry, button, slot) {
    const sure = await ask({ text: `Delete ${entry.name} from the library? This cannot be undone.`, ok: 'Delete' });
    if (!sure) return;
    const done = await withButton(button, slot, () => api('DELETE', `/api/library/${part(entry.name)}`));
    if (done) {
      announce(`${entry.name} is deleted.`);
      this.onChange();
    }
  }
}

// Files dropped on zone go to take(files); the zone is marked while they
// are dragged over it.
export function dropZone(zone, take) {
  let depth = 0;
  zone.addEventListener('dragenter', (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    ++depth;
    zone.classList.add('dragging');
  });
  zone.addEventListener('dragover', (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  zone.addEventListener('dragleave', () => {
    if (--depth <= 0) {
      depth = 0;
      zone.classList.remove('dragging');
    }
  });
  zone.addEventListener('drop', (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    event.stopPropagation();
    depth = 0;
    zone.classList.remove('dragging');
    take([...event.dataTransfer.files]);
  });
}

function hasFiles(event) {
  return event.dataTransfer && [...event.dataTransfer.types].includes('Files');
}
