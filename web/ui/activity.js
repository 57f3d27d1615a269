// Live activity: the server's event stream (GET /api/events, at most ten
// messages a second) as a short log, newest first, and the line's health
// from the status. Each event also goes to the listener given, which lights
// the drives and their track maps.
import { ago, driveName, el } from './dom.js';

const LOG_SIZE = 60;

const RESULT_WORDS = { 0: 'ok', 0xfa: 'read error', 0xfb: 'write error', 0xfc: 'drive not selected', 0xfd: 'write-protected', 0xff: 'not understood' };

export class Activity {
  constructor(onEvent) {
    this.onEvent = onEvent;
    this.log = document.getElementById('log');
    this.state = document.getElementById('events-state');
    this.line = document.getElementById('line');
  }

  start() {
    const source = new EventSource('/api/events');
    source.addEventListener('open', () => { this.state.textContent = 'Live: the PX-8\'s requests appear here as they happen.'; });
    source.addEventListener('error', () => {
      // EventSource connects again by itself.
      this.state.textContent = 'The live log lost the drive box; trying again...';
    });
    source.addEventListener('message', (message) => {
      let data;
      try {
        data = JSON.parse(message.data);
      } catch {
        return;
      }
      for (const event of data.events || []) {
        this.onEvent(event);
        this.add(event);
      }
      if (data.folded) this.add({ kind: 'folded', text: `${data.folded} more events not shown` });
    });
  }

  add(event) {
    const time = new Date().toLocaleTimeString();
    const item = el('li', { class: `ev-${event.kind}` }, el('time', { text: time }), ' ', describe(event));
    this.log.prepend(item);
    while (this.log.children.length > LOG_SIZE) this.log.lastElementChild.remove();
  }

  // The header's line: device, speed, whether it is there, last request, faults recovered.
  showLine(line, exchanges) {
    const parts = [];
    if (!line) {
      this.line.textContent = `Drive box connected · ${exchanges ?? 0} exchanges with the PX-8`;
      return;
    }
    if (line.device) parts.push(`${line.device}${line.speed ? ` at ${line.speed} bit/s` : ''}`);
    parts.push(line.connected === false ? 'device gone, waiting for it' : 'connected');
    parts.push(`last request ${ago(line.last_request_ms)}`);
    parts.push(`${line.problems_recovered ?? 0} line ${line.problems_recovered === 1 ? 'problem' : 'problems'} recovered`);
    if (line.last_problem) parts.push(`last: ${line.last_problem}`);
    parts.push(`${exchanges ?? 0} exchanges`);
    this.line.textContent = parts.join(' · ');
    this.line.classList.toggle('bad', line.connected === false);
  }
}

function describe(event) {
  const drive = event.drive ? `${driveName(event.drive)} ` : '';
  switch (event.kind) {
    case 'request': {
      const where = event.track >= 0 ? ` track ${event.track} sector ${event.sector}` : '';
      const result = event.result > 0 ? ` → ${RESULT_WORDS[event.result] || `result ${event.result}`}` : '';
      return `${drive}${event.text || 'request'}${where}${result}`;
    }
    case 'line': return `Line: ${event.text || 'a problem'}`;
    case 'mount': return `${drive}mounted ${event.text || ''}`.trim();
    case 'eject': return `${drive}ejected`;
    case 'protect': return `${drive}write protection ${event.text || 'changed'}`;
    case 'guard': return event.text === 'off'
      ? `${drive}the PX-8 read the directory: writes go through again`
      : `${drive}waits for CTRL-C on the PX-8`;
    default: return `${drive}${event.text || event.kind}`;
  }
}
