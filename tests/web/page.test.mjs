// The page in a real browser against a real dyrex, with px8sim on its
// serial line: what a user does, step by step, in one session of the page
// (each step builds on the one before). Screenshots of the main views, at a
// desktop's and a phone's width, go to the build folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Box, blankImage, closeAll, openBrowser, shots } from './harness.mjs';

const box = new Box();
let browser;
let context;
let requests;
let page;
const problems = []; // errors of the page's scripts and refused policies

before(async () => {
  await box.start();
  ({ browser, context, requests } = await openBrowser());
  page = await context.newPage();
  page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
  // A refusal of the API is logged by the browser too ("Failed to load
  // resource"); what counts here is a policy that refused something.
  page.on('console', (message) => {
    if (/Content Security Policy|Refused to/.test(message.text())) problems.push(`console: ${message.text()}`);
  });
  fs.mkdirSync(shots, { recursive: true });
});

after(() => closeAll(browser, box));

const card = (letter) => page.locator(`#drive-${letter}`);
const libraryRow = (name) => page.locator(`#library-table tr[data-name="${name}"]`);

// The whole page at a desktop's width, and the part shown at a phone's.
async function shot(name, part) {
  await page.screenshot({ path: path.join(shots, `${name}-desktop.png`), fullPage: true });
  await page.setViewportSize({ width: 390, height: 844 });
  await page.locator(part).screenshot({ path: path.join(shots, `${name}-phone.png`) });
  await page.setViewportSize({ width: 1280, height: 900 });
}

describe('the page', () => {
  test('loads and shows the drives D: to G:', async () => {
    await page.goto(box.url);
    for (const letter of ['d', 'e', 'f', 'g']) {
      await assert.doesNotReject(card(letter).getByText('No disk').waitFor());
    }
    await page.getByRole('heading', { name: 'E:' }).waitFor();
    assert.match(await page.locator('#line').textContent(), /connected/);
    // Every control has a name a screen reader can say.
    const unnamed = await page.evaluate(() => [...document.querySelectorAll('input, select, button, a')]
      .filter((e) => !(e.labels && e.labels.length) && !e.getAttribute('aria-label') && !e.textContent.trim())
      .map((e) => e.outerHTML));
    assert.deepEqual(unnamed, []);
  });

  test('makes a new blank disk', async () => {
    await page.getByLabel('New disk').fill('blank');
    await page.getByLabel('Kind').selectOption('flat');
    await page.getByRole('button', { name: 'Create' }).click();
    await libraryRow('blank.img').waitFor();
    assert.equal(await libraryRow('blank.img').locator('td').first().textContent(), 'Flat image');
  });

  test('shows the API\'s own message near what failed', async () => {
    await page.getByLabel('New disk').fill('blank.img');
    await page.getByRole('button', { name: 'Create' }).click();
    const slot = page.locator('#library-error');
    await slot.waitFor();
    const message = await slot.textContent();
    assert.ok(message.length > 20 && !/answered 409/.test(message), message); // the server's sentence
    assert.equal(await page.locator('#library-table tbody tr').count(), 1); // nothing changed
  });

  test('uploads an image', async () => {
    await page.getByLabel('Upload images').setInputFiles([
      { name: 'games.img', mimeType: 'application/octet-stream', buffer: blankImage() },
      { name: 'rock&amp;roll.img', mimeType: 'application/octet-stream', buffer: blankImage() },
    ]);
    await libraryRow('games.img').waitFor();
    // A name is shown as the text it is: read as markup, it would say rock&roll.img.
    assert.equal(await page.locator('#library-table th.name').filter({ hasText: 'rock' }).textContent(), 'rock&amp;roll.img');
    const gone = await page.request.delete(`${box.url}/api/library/${encodeURIComponent('rock&amp;roll.img')}`,
      { headers: { 'X-Dyrex-Request': '1' } });
    assert.equal(gone.status(), 200);
    assert.equal(fs.statSync(path.join(box.library, 'games.img')).size, 327680);
    assert.ok(await page.locator('#library-error').isHidden());
  });

  test('puts a file in by drag-and-drop, lists it and gives the same bytes back', async () => {
    await libraryRow('blank.img').getByRole('button', { name: 'Files on blank.img' }).click();
    await page.locator('#files-caption').getByText('0 files').waitFor();
    const bytes = Array.from({ length: 3000 }, (_, i) => (i * 7 + 3) & 0xff);
    const drop = await page.evaluateHandle((data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(data)], 'hello.bin'));
      transfer.items.add(new File(['second file\n'], 'notes.txt'));
      return transfer;
    }, bytes);
    await page.locator('#files').dispatchEvent('drop', { dataTransfer: drop });
    const row = page.locator('#files-table tr[data-file="HELLO.BIN"]');
    await row.waitFor();
    await page.locator('#files-table tr[data-file="NOTES.TXT"]').waitFor();
    assert.match(await page.locator('#files-caption').textContent(), /^2 files/);

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      row.getByRole('link', { name: 'Download HELLO.BIN' }).click(),
    ]);
    const got = fs.readFileSync(await download.path());
    // CP/M keeps whole records of 128 bytes: the file comes back padded.
    assert.deepEqual([...got.subarray(0, bytes.length)], bytes);
    assert.ok(got.length < bytes.length + 128);
    await shot('files', '#files');
  });

  test('mounts a disk, shows its write guard and the PX-8\'s requests, and ejects it', async () => {
    const d = card('d');
    await d.getByLabel('Disk', { exact: true }).selectOption('games.img');
    await d.getByRole('button', { name: 'Mount' }).click();
    await d.locator('.medium').getByText('games.img').waitFor();
    assert.equal(await d.locator('.kind').textContent(), 'Flat image');
    await libraryRow('games.img').locator('td').nth(2).getByText('D:').waitFor();

    // A new disk: writes wait until the PX-8 has read its directory (track
    // 4, sectors 1 to 16), as it does after CTRL-C.
    await d.locator('.guard').getByText('Waits for CTRL-C on the PX-8').waitFor();
    for (let sector = 1; sector <= 16; ++sector) box.px8(`read d 4 ${sector}`);
    await page.locator('#log li').filter({ hasText: /D: READ track 4 sector 16$/ }).waitFor();
    await d.locator('.guard').waitFor({ state: 'hidden' });
    assert.match(await d.locator('.track').nth(4).getAttribute('class'), /\bread\b/);
    assert.doesNotMatch(await d.locator('.track').nth(5).getAttribute('class'), /\bread\b/);
    await d.locator('.counts').getByText(/Reads [1-9]/).waitFor();

    // A write lands now; the drive is then busy for two seconds, and an
    // eject (from the keyboard alone) is refused on the card until forced.
    box.px8('write d 10 1 fill=aa');
    await page.locator('#log li').filter({ hasText: /D: WRITE track 10 sector 1$/ }).waitFor();
    await d.locator('.track').nth(10).and(page.locator('.written')).waitFor();
    await d.locator('.counts').getByText(/writes 1 /).waitFor();
    await d.locator('.last').getByText(/WRITE/).waitFor();
    await shot('drives', '#drives');
    await d.getByRole('button', { name: 'Eject D:' }).focus();
    await page.keyboard.press('Enter');
    await d.getByRole('alert').getByText(/.{20,}/).waitFor(); // the server's sentence
    assert.equal(await d.locator('.medium').textContent(), 'games.img');
    await d.getByRole('button', { name: 'Eject anyway' }).click();
    await d.getByText('No disk').waitFor();
    await libraryRow('games.img').locator('td').nth(2).getByText('no').waitFor();
    assert.equal(fs.readFileSync(path.join(box.library, 'games.img'))[10 * 64 * 128], 0xaa); // track 10, sector 1
  });

  test('checks a disk, erases a file and deletes a disk, each after asking', async () => {
    await page.getByRole('button', { name: 'Check the disk' }).click();
    await page.locator('#files-check-result .good').waitFor();

    await page.getByRole('button', { name: 'Erase NOTES.TXT of user 0' }).click();
    await page.locator('#ask').getByRole('button', { name: 'Erase' }).click();
    await page.locator('#files-table tr[data-file="NOTES.TXT"]').waitFor({ state: 'detached' });
    await page.locator('#files-table tr[data-file="HELLO.BIN"]').waitFor();

    await page.getByRole('button', { name: 'Rename games.img' }).click();
    await page.locator('#ask').getByLabel('New name').fill('arcade.img');
    await page.locator('#ask').getByRole('button', { name: 'Rename' }).click();
    await libraryRow('arcade.img').waitFor();

    await page.getByRole('button', { name: 'Delete arcade.img' }).click();
    await page.locator('#ask').getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await libraryRow('arcade.img').count(), 1); // nothing without a yes
    await page.getByRole('button', { name: 'Delete arcade.img' }).click();
    await page.locator('#ask').getByRole('button', { name: 'Delete' }).click();
    await libraryRow('arcade.img').waitFor({ state: 'detached' });
    assert.ok(!fs.existsSync(path.join(box.library, 'arcade.img')));
  });

  test('makes no request to any other host, and no script fails', () => {
    const foreign = requests.filter((url) => !url.startsWith(`${box.url}/`));
    assert.deepEqual(foreign, []);
    assert.ok(requests.length > 10);
    assert.deepEqual(problems, []);
  });
});
