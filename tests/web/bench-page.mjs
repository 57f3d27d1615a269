// The cost of the page to the line: a paced whole-disk READ (px8sim at
// 38,400 bits per second in 64-byte chunks, as the benchmarks' paced runs)
// of a dyrex serving its control API, once with no client and once with the
// page open in Chromium (its status poll and live log running), in
// alternating order; prints each run's measured time over the wire time of
// its bytes, as measured and less the time px8sim's own pacing lost (as the
// benchmarks' paced table counts it), and the change of the medians.
//   node bench-page.mjs        settings: DYREX_BUILD (default build/release),
//                              BENCH_PACED_REQUESTS (512), BENCH_PAGE_RUNS (2)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { blankImage, freePort, openBrowser } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.env.DYREX_BUILD || path.join(here, '..', '..', 'build', 'release'));
const requests = Number(process.env.BENCH_PACED_REQUESTS || 512);
const runs = Number(process.env.BENCH_PAGE_RUNS || 2);
const RATE = 3840; // bytes per second

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'dyrex-page-bench-'));
fs.mkdirSync(path.join(work, 'library'));
fs.writeFileSync(path.join(work, 'library', 'd.img'), blankImage());
const lines = [];
for (let i = 0; i < requests; ++i) lines.push(`read d ${Math.floor(i / 64)} ${(i % 64) + 1}`);
fs.writeFileSync(path.join(work, 'read.txt'), `${lines.join('\n')}\n`);

// One paced run, with the page open on dyrex's control address meanwhile
// when withPage is set; its measured time over the wire time.
async function run(name, withPage) {
  const port = await freePort();
  const timing = path.join(work, `${name}.json`);
  const trace = path.join(work, `${name}.trace`);
  const args = ['--dyrex', path.join(build, 'server', 'dyrex'), '-q', '-t', '--timing', timing, '-r', String(RATE), '-c', '64',
    'script', path.join(work, 'read.txt'), '--', '--library', path.join(work, 'library'),
    '--control', `127.0.0.1:${port}`, 'd.img'];
  const out = fs.openSync(trace, 'w');
  const child = spawn(path.join(build, 'tools', 'px8sim'), args, { cwd: work, stdio: ['ignore', out, out] });
  const ended = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  let browser = null;
  if (withPage) {
    let context;
    ({ browser, context } = await openBrowser());
    const page = await context.newPage();
    for (let tries = 0; ; ++tries) {
      try {
        await page.goto(`http://127.0.0.1:${port}/`);
        break;
      } catch (error) {
        if (tries > 100) throw error;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    await page.locator('#events-state').getByText('Live').waitFor();
  }
  const status = await ended;
  fs.closeSync(out);
  if (browser) await browser.close();
  if (status !== 0) throw new Error(`px8sim ended with status ${status} in the run ${name}.`);
  const j = JSON.parse(fs.readFileSync(timing, 'utf8'));
  const wire = (j.bytes_sent + j.bytes_received) / RATE;
  return { measured: j.seconds / wire, lessDrift: (j.seconds - drift(trace)) / wire };
}

// From px8sim's byte trace (-t): wherever it sent chunk after chunk with no
// byte of the server in between, the gap beyond the previous chunk's wire
// time. A UART sends such bytes back to back; the time lost there is the
// simulator's pacing (its sleeps overshoot on a busy machine), not dyrex's.
function drift(trace) {
  let lost = 0;
  let last = 0;
  let lastCount = 0;
  let have = false;
  for (const line of fs.readFileSync(trace, 'utf8').split('\n')) {
    const fields = line.trim().split(/\s+/);
    if (fields.length < 2) continue;
    if (fields[1] === '>') {
      const t = parseFloat(fields[0]) || 0;
      if (have && t - last - lastCount / RATE > 0) lost += t - last - lastCount / RATE;
      have = true;
      last = t;
      lastCount = fields.length - 2;
    } else if (fields[1] === '<') {
      have = false;
    }
  }
  return lost;
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

const ratios = { alone: [], page: [] };
for (let i = 0; i < runs; ++i) {
  for (const kind of i % 2 === 0 ? ['alone', 'page'] : ['page', 'alone']) {
    ratios[kind].push(await run(`${kind}${i}`, kind === 'page'));
  }
}
fs.rmSync(work, { recursive: true, force: true });
const show = (list, key) => list.map((r) => r[key].toFixed(3)).join(' ');
console.log(`Paced READ of ${requests} records, 64-byte chunks at ${RATE} bytes per second: measured over wire time`);
console.log(`${''.padEnd(30)} ${'as measured'.padEnd(20)} less drift`);
for (const [kind, label] of [['alone', 'control API on, no client'], ['page', 'the page open in Chromium']]) {
  console.log(`${label.padEnd(30)} ${show(ratios[kind], 'measured').padEnd(20)} ${show(ratios[kind], 'lessDrift')}`);
}
for (const key of ['measured', 'lessDrift']) {
  const alone = median(ratios.alone.map((r) => r[key]));
  const change = (median(ratios.page.map((r) => r[key])) - alone) * 100 / alone;
  console.log(`median ${key === 'measured' ? 'as measured' : 'less drift'}, page over alone: ${change >= 0 ? '+' : ''}${change.toFixed(2)}%`);
}
