// The drives D: to G:: a card each with what it holds, a light for the
// PX-8's requests, its last request and counters, a map of the tracks it
// read and wrote, and its controls (mount from the library, eject, protect).
// The cards are made once and updated in place, so that a poll of the
// status never takes the focus from a control.
import { api, part } from './api.js';
import { ago, announce, clearError, driveName, el, showError } from './dom.js';

const TRACKS = 40;        // tracks of a PX-8 disk
const MAX_TRACKS = 80;    // the most a map grows to, for a disk with more
const HOT_MS = 1200;      // how long a track and the light stay lit after a request

const KIND_WORDS = { empty: 'Empty', flat: 'Flat image', d88: 'D88 image', folder: 'Folder' };

export class Drives {
  // onChange(status) runs after a command changed something.
  constructor(root, onChange) {
    this.root = root;
    this.onChange = onChange;
    this.cards = new Map();
    this.library = [];
    setInterval(() => this.cool(), 300);
  }

  // Updates every card from GET /api/status.
  update(status) {
    for (const drive of status.drives || []) {
      let card = this.cards.get(drive.drive);
      if (!card) {
        card = this.makeCard(drive.drive);
        this.cards.set(drive.drive, card);
        this.root.append(card.node);
      }
      this.fill(card, drive);
    }
  }

  // The library's entries, for the mount pickers.
  setLibrary(entries) {
    this.library = entries.filter((e) => e.kind !== 'damaged');
    for (const card of this.cards.values()) this.fillPicker(card);
  }

  // A request of the PX-8 (an event "request"): the light and its track.
  request(event) {
    const card = this.cards.get(event.drive);
    if (!card) return;
    const writing = /WRITE|FORMAT|COPY/.test(event.text || '');
    const now = performance.now();
    card.lit = now;
    card.light.classList.toggle('write', writing);
    card.light.classList.add('on');
    if (typeof event.track === 'number' && event.track >= 0 && event.track < MAX_TRACKS) {
      while (event.track >= card.tracks.length) this.addTrack(card);
      const cell = card.tracks[event.track];
      cell.classList.add(writing ? 'written' : 'read', 'hot');
      cell.dataset.hot = String(now);
    }
  }

  cool() {
    const now = performance.now();
    for (const card of this.cards.values()) {
      if (card.lit && now - card.lit > HOT_MS) {
        card.light.classList.remove('on', 'write');
        card.lit = 0;
      }
      for (const cell of card.hot()) {
        if (now - Number(cell.dataset.hot) > HOT_MS) cell.classList.remove('hot');
      }
    }
  }

  makeCard(letter) {
    const name = driveName(letter);
    const id = `drive-${letter}`;
    const card = { letter };
    card.light = el('span', { class: 'light', 'aria-hidden': 'true' });
    card.kind = el('span', { class: 'kind' });
    card.title = el('h3', { id: `${id}-title` }, card.light, ` ${name} `, card.kind);
    card.name = el('p', { class: 'medium' });
    card.flags = el('p', { class: 'flags' });
    card.guard = el('p', { class: 'guard', role: 'status', hidden: true },
      'Waits for CTRL-C on the PX-8: writes are refused until the PX-8 has read the new disk\'s directory.');
    card.last = el('p', { class: 'last' });
    card.counts = el('p', { class: 'counts' });
    card.map = el('div', { class: 'tracks', role: 'img', 'aria-label': `Tracks of ${name} read and written` });
    card.tracks = [];
    for (let t = 0; t < TRACKS; ++t) this.addTrack(card);
    card.hot = () => card.map.querySelectorAll('.hot');
    card.error = el('p', { class: 'error', role: 'alert', hidden: true });

    card.picker = el('select', { id: `${id}-pick`, name: 'name' });
    card.readOnly = el('input', { type: 'checkbox', id: `${id}-ro` });
    card.mount = el('button', { type: 'submit' }, 'Mount');
    const form = el('form', { class: 'row mount', 'aria-label': `Mount a disk on ${name}` },
      el('label', { for: `${id}-pick` }, 'Disk '), card.picker,
      el('label', {}, card.readOnly, ' read-only'), card.mount);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.mount(card);
    });

    card.eject = el('button', { type: 'button', onclick: () => this.eject(card, false) }, `Eject ${name}`);
    card.force = el('button', { type: 'button', class: 'danger', hidden: true, onclick: () => this.eject(card, true) },
      'Eject anyway');
    card.protect = el('button', { type: 'button', 'aria-pressed': 'false', onclick: () => this.protect(card) },
      'Write-protect');
    const buttons = el('div', { class: 'row' }, card.eject, card.force, card.protect);

    card.node = el('article', { class: 'drive', id, 'aria-labelledby': `${id}-title` },
      card.title, card.name, card.flags, card.guard, card.last, card.counts, card.map, form, buttons, card.error);
    this.fillPicker(card);
    return card;
  }

  addTrack(card) {
    const cell = el('span', { class: 'track', title: `track ${card.tracks.length}` });
    card.tracks.push(cell);
    card.map.append(cell);
  }

  fillPicker(card) {
    const kept = card.picker.value;
    card.picker.replaceChildren(el('option', { value: '', text: 'Choose a disk...' }));
    for (const entry of this.library) {
      const where = entry.mounted && entry.mounted.length ? ` (on ${entry.mounted.map(driveName).join(' ')})` : '';
      card.picker.append(el('option', { value: entry.name, text: `${entry.name}${where}` }));
    }
    if ([...card.picker.options].some((o) => o.value === kept)) card.picker.value = kept;
  }

  fill(card, drive) {
    // Another disk: the map starts again.
    const medium = `${drive.kind}\n${drive.name}`;
    if (card.medium !== undefined && card.medium !== medium) {
      for (const cell of card.tracks) cell.className = 'track';
    }
    card.medium = medium;
    card.drive = drive;
    const empty = drive.kind === 'empty';
    card.node.classList.toggle('empty', empty);
    card.kind.textContent = drive.served === false ? 'Off' : (KIND_WORDS[drive.kind] || drive.kind);
    card.name.textContent = empty ? 'No disk' : (drive.library_name || drive.name || '');
    const flags = [];
    if (drive.read_only) flags.push('Write-protected');
    if (drive.busy) flags.push('Busy: the PX-8 wrote in the last two seconds');
    if (drive.unsaved) flags.push('Changes not yet saved to the folder');
    card.flags.textContent = flags.join(' · ');
    card.flags.hidden = flags.length === 0;
    card.guard.hidden = !drive.write_guard;
    card.node.classList.toggle('guarded', !!drive.write_guard);
    card.last.textContent = drive.last_request
      ? `Last request: ${drive.last_request}, ${ago(drive.last_request_ms)}`
      : `Last request: ${ago(drive.last_request_ms)}`;
    card.counts.textContent = `Reads ${drive.reads ?? 0} · writes ${drive.writes ?? 0} · errors ${drive.errors ?? 0}`;
    card.counts.classList.toggle('bad', (drive.errors ?? 0) > 0);
    card.eject.disabled = empty;
    card.protect.disabled = empty;
    card.protect.setAttribute('aria-pressed', drive.read_only ? 'true' : 'false');
    card.protect.textContent = drive.read_only ? 'Allow writes' : 'Write-protect';
  }

  // Runs a drive command; its refusal shows on the card. A drive the PX-8
  // has just written is kept unless the user insists (Eject anyway).
  async command(card, button, action, body, said) {
    card.force.hidden = true;
    clearError(card.error);
    button.disabled = true;
    try {
      const status = await api('POST', `/api/drives/${part(card.letter)}/${action}`, { json: body });
      announce(said);
      this.onChange(status);
      return status;
    } catch (error) {
      showError(card.error, error);
      if (action === 'eject' && error.error === 'busy') card.force.hidden = false;
      return null;
    } finally {
      button.disabled = false;
      if (card.drive) this.fill(card, card.drive); // what the drive now allows
    }
  }

  async mount(card) {
    const name = card.picker.value;
    if (!name) {
      showError(card.error, new Error(`Choose a disk of the library to mount on ${driveName(card.letter)}.`));
      card.picker.focus();
      return;
    }
    const status = await this.command(card, card.mount, 'mount', { name, read_only: card.readOnly.checked },
      `${name} is mounted on ${driveName(card.letter)}.`);
    if (status) card.picker.value = '';
  }

  async eject(card, force) {
    await this.command(card, force ? card.force : card.eject, 'eject', { force }, `${driveName(card.letter)} is ejected.`);
  }

  async protect(card) {
    const on = !(card.drive && card.drive.read_only);
    await this.command(card, card.protect, 'protect', { on },
      `${driveName(card.letter)} is ${on ? 'write-protected' : 'writable'}.`);
  }
}
