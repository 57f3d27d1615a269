// The files of one disk of the library that is not mounted (or of a folder
// mounted on a drive): its CP/M directory with user areas, sizes and
// attributes and its free space; files put in (a button, or several dropped
// at once, as text when asked), taken out, erased; and the disk checked.
import { api, part } from './api.js';
import { announce, ask, clearError, el, formatBytes, showError, withButton } from './dom.js';
import { dropZone } from './library.js';

export class Files {
  // onChange() runs after the disk changed (its size and the drives may show it).
  constructor({ onChange }) {
    this.onChange = onChange;
    this.name = null;
    this.section = document.getElementById('files');
    this.body = document.querySelector('#files-table tbody');
    this.error = document.getElementById('files-error');
    this.checkResult = document.getElementById('files-check-result');
    this.text = document.getElementById('files-text');
    this.user = document.getElementById('files-user');
    const put = document.getElementById('files-put');
    put.addEventListener('change', async () => {
      await this.put([...put.files]);
      put.value = '';
    });
    dropZone(this.section, (files) => this.put(files));
    const check = document.getElementById('files-check');
    check.addEventListener('click', () => this.check(check));
    document.getElementById('files-refresh').addEventListener('click', () => this.load());
    // The download links carry the text mode.
    this.text.addEventListener('change', () => this.load());
    document.getElementById('files-close').addEventListener('click', () => this.close());
  }

  async open(name) {
    this.name = name;
    document.getElementById('files-disk').textContent = name;
    this.section.hidden = false;
    this.checkResult.hidden = true;
    clearError(this.error);
    this.body.replaceChildren();
    await this.load();
    document.getElementById('files-title').focus();
  }

  close() {
    this.name = null;
    this.section.hidden = true;
    document.getElementById('library-title').scrollIntoView();
  }

  // The disk's query string: its user area and text mode.
  query({ user = this.userArea(), replace = false } = {}) {
    const words = [`user=${user}`];
    if (this.text.checked) words.push('text=1');
    if (replace) words.push('replace=1');
    return `?${words.join('&')}`;
  }

  userArea() {
    const n = Number(this.user.value);
    return Number.isInteger(n) && n >= 0 && n <= 15 ? n : 0;
  }

  async load() {
    if (!this.name) return;
    const name = this.name;
    try {
      const listing = await api('GET', `/api/library/${part(name)}/files`);
      if (name === this.name) this.render(listing);
    } catch (error) {
      if (name !== this.name) return;
      this.body.replaceChildren();
      document.getElementById('files-caption').textContent = '';
      showError(this.error, error);
    }
  }

  render(listing) {
    const files = [...(listing.files || [])].sort((a, b) => a.user - b.user || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    this.body.replaceChildren(...files.map((file) => this.row(file)));
    const used = files.reduce((sum, f) => sum + (f.size || 0), 0);
    document.getElementById('files-caption').textContent =
      `${files.length} ${files.length === 1 ? 'file' : 'files'}, ${formatBytes(used)}; ` +
      `${formatBytes(listing.free)} free of ${formatBytes(listing.capacity)}`;
    document.getElementById('files-note').textContent = listing.mounted
      ? `Mounted on ${listing.mounted.toUpperCase()}: as a folder drive; a change here makes the drive wait for CTRL-C on the PX-8.`
      : '';
  }

  row(file) {
    const attributes = [file.read_only && 'read-only', file.system && 'system', file.archive && 'archived'].filter(Boolean);
    const link = `/api/library/${part(this.name)}/files/${part(file.name)}${this.query({ user: file.user })}`;
    const slot = el('p', { class: 'error', role: 'alert', hidden: true });
    const erase = el('button', { type: 'button', class: 'danger', 'aria-label': `Erase ${file.name} of user ${file.user}` }, 'Erase');
    erase.addEventListener('click', () => this.erase(file, erase, slot));
    return el('tr', { 'data-file': file.name, 'data-user': String(file.user) },
      el('td', { text: String(file.user) }),
      el('th', { scope: 'row', class: 'name' }, file.name,
        attributes.length ? el('span', { class: 'attributes', text: attributes.join(', ') }) : null),
      el('td', { text: formatBytes(file.size) }),
      el('td', { class: 'actions' },
        el('a', { class: 'button', href: link, download: file.name, 'aria-label': `Download ${file.name}` }, 'Download'),
        erase, slot));
  }

  // Puts each file in, named as CP/M names files (upper case); the first
  // refusal stops the rest and shows why.
  async put(files) {
    if (!this.name) return;
    clearError(this.error);
    let put = 0;
    for (const file of files) {
      const cpm = file.name.toUpperCase();
      try {
        await api('PUT', `/api/library/${part(this.name)}/files/${part(cpm)}${this.query()}`, { bytes: file });
        ++put;
      } catch (error) {
        showError(this.error, new Error(`${cpm}: ${error.message}`));
        break;
      }
    }
    if (put) announce(`${put} ${put === 1 ? 'file' : 'files'} put on ${this.name}.`);
    await this.load();
    this.onChange();
  }

  async erase(file, button, slot) {
    const sure = await ask({ text: `Erase ${file.name} (user ${file.user}) from ${this.name}?`, ok: 'Erase' });
    if (!sure) return;
    const done = await withButton(button, slot,
      () => api('DELETE', `/api/library/${part(this.name)}/files/${part(file.name)}?user=${file.user}`));
    if (done !== undefined) {
      announce(`${file.name} is erased.`);
      await this.load();
      this.onChange();
    }
  }

  async check(button) {
    this.checkResult.hidden = true;
    const result = await withButton(button, this.error, () => api('POST', `/api/library/${part(this.name)}/check`));
    if (!result) return;
    const problems = result.problems || [];
    this.checkResult.replaceChildren(
      el('p', { class: result.ok ? 'good' : 'bad', text: result.summary || (result.ok ? 'The disk is sound.' : 'The check found problems.') }),
      problems.length ? el('ul', {}, ...problems.map((p) => el('li', { text: p }))) : null);
    this.checkResult.hidden = false;
  }
}
