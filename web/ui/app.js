// The page's start: the drives, the library, the files panel and the live
// log, kept up to date by a poll of the status (once a second while the
// page is seen, every ten seconds while hidden) and by the event stream.
import { api } from './api.js';
import { Activity } from './activity.js';
import { clearError, showError } from './dom.js';
import { Drives } from './drives.js';
import { Files } from './files.js';
import { Library } from './library.js';

const drivesError = document.getElementById('drives-error');

const drives = new Drives(document.getElementById('drive-list'), (status) => {
  show(status);
  refreshLibrary();
});
const files = new Files({ onChange: () => refreshLibrary() });
const library = new Library({
  onChange: () => refreshLibrary(),
  onOpen: (name) => files.open(name),
});
const activity = new Activity((event) => {
  if (event.kind === 'request') drives.request(event);
  else poll(); // a mount, an eject, a change of protection or of the write guard
});

function show(status) {
  clearError(drivesError);
  drives.update(status);
  activity.showLine(status.line, status.exchanges);
}

async function refreshLibrary() {
  drives.setLibrary(await library.load());
}

let timer = 0;
async function poll() {
  clearTimeout(timer);
  try {
    show(await api('GET', '/api/status'));
  } catch (error) {
    showError(drivesError, error);
  }
  clearTimeout(timer);
  timer = setTimeout(poll, document.hidden ? 10000 : 1000);
}

document.addEventListener('visibilitychange', () => {
  if (!document.hidden) poll();
});

poll();
refreshLibrary();
activity.start();
