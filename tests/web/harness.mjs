// What the browser tests stand on: a real dyrex with a scratch library and a
// control port on loopback, started by px8sim on a pseudo-terminal so that
// px8sim plays the PX-8 on its serial line (requests are written to
// px8sim's standard input one line at a time, whenever a test wants one),
// and Debian's Chromium driven by playwright-core, with every request it
// makes recorded.
//
// Settings (environment):
//   DYREX_BUILD      the build folder (default: build/dev of this tree)
//   DYREX_CHROMIUM   the browser (default: chromium on PATH, /usr/bin/chromium)
//   DYREX_WEB_SHOTS  where screenshots go (default: DYREX_BUILD/tests/web/screenshots)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const build = path.resolve(process.env.DYREX_BUILD || path.join(here, '..', '..', 'build', 'dev'));
export const shots = path.resolve(process.env.DYREX_WEB_SHOTS || path.join(build, 'tests', 'web', 'screenshots'));

// The browser: a setting, else chromium on PATH, else Debian's path.
export function findChromium() {
  if (process.env.DYREX_CHROMIUM) return process.env.DYREX_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (dir && fs.existsSync(candidate)) return candidate;
    }
  }
  return '/usr/bin/chromium';
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function get(port, target) {
  return new Promise((resolve) => {
    const request = http.get({ host: '127.0.0.1', port, path: target, timeout: 1000 }, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, body }));
    });
    request.on('error', () => resolve({ status: 0, body: '' }));
    request.on('timeout', () => request.destroy());
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// dyrex served through px8sim: start() resolves once the control API
// answers. address: the control address's host ("0.0.0.0": every address,
// and a token needed), else loopback.
export class Box {
  async start({ address = null } = {}) {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dyrex-web-'));
    this.library = path.join(this.dir, 'library');
    fs.mkdirSync(this.library);
    this.port = await freePort();
    this.url = `http://127.0.0.1:${this.port}`;
    const px8sim = path.join(build, 'tools', 'px8sim');
    const dyrex = path.join(build, 'server', 'dyrex');
    this.output = '';
    this.sim = spawn(px8sim, ['--dyrex', dyrex, '--server-log', path.join(this.dir, 'dyrex.log'), 'script', '-', '--',
      '--library', this.library, '--control', `${address || '127.0.0.1'}:${this.port}`], {
      cwd: this.dir,
      env: { ...process.env, STATE_DIRECTORY: path.join(this.dir, 'state'), HOME: this.dir },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.sim.stdout.on('data', (chunk) => { this.output += chunk; });
    this.sim.stderr.on('data', (chunk) => { this.output += chunk; });
    this.ended = new Promise((resolve) => this.sim.on('exit', (code, signal) => resolve({ code, signal })));
    for (let tries = 0; tries < 100; ++tries) {
      const answer = await get(this.port, '/api/status');
      if (answer.status === 200 || (address && answer.status === 401)) return;
      if (this.sim.exitCode !== null) break;
      await sleep(100);
    }
    throw new Error(`dyrex did not serve the control API on port ${this.port}:\n${this.output}\n${this.serverLog()}`);
  }

  // One line of a px8sim script: a request of the PX-8, as "read d 2 1".
  px8(line) {
    this.sim.stdin.write(`${line}\n`);
  }

  // The control token, once dyrex made it.
  token() {
    return fs.readFileSync(path.join(this.dir, 'state', 'control.token'), 'utf8').trim();
  }

  serverLog() {
    try {
      return fs.readFileSync(path.join(this.dir, 'dyrex.log'), 'utf8');
    } catch {
      return '';
    }
  }

  // Ends the script (px8sim stops dyrex); px8sim's exit status, 0 when every
  // request got the answer it expected.
  async stop() {
    if (!this.sim) return null;
    this.sim.stdin.end();
    const timer = setTimeout(() => this.sim.kill('SIGKILL'), 15000);
    const ending = await this.ended;
    clearTimeout(timer);
    return ending;
  }

  remove() {
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// Chromium, with every request of every page recorded in `requests`.
export async function openBrowser() {
  const browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-dev-shm-usage', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic'],
  });
  const requests = [];
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 900 } });
  context.setDefaultTimeout(10000);
  context.on('request', (request) => requests.push(request.url()));
  return { browser, context, requests };
}

// A flat PX-8 image of an empty CP/M disk: every byte E5, as a new disk.
export function blankImage() {
  return Buffer.alloc(327680, 0xe5);
}


// The end of a test file: the browser closed, px8sim's script ended (which
// stops dyrex), the scratch folder gone; fails unless both ended cleanly.
export async function closeAll(browser, box) {
  if (browser) await browser.close();
  const ending = await box.stop();
  const log = box.output + box.serverLog();
  box.remove();
  assert.deepEqual(ending, { code: 0, signal: null }, `px8sim (and dyrex) did not end cleanly:\n${log}`);
}
