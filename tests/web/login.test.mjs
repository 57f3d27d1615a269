// The login page, on a dyrex whose control address is not loopback (so it
// needs its token): the page sends a visitor without the cookie to /login,
// a wrong token is refused there with the server's message, and the right
// one sets a cookie that no script can read and that other sites' requests
// never carry.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Box, closeAll, openBrowser } from './harness.mjs';

const box = new Box();
let browser;
let context;
let requests;

before(async () => {
  await box.start({ address: '0.0.0.0' });
  ({ browser, context, requests } = await openBrowser());
});

after(() => closeAll(browser, box));

test('logs in with the token and keeps it in a strict HttpOnly cookie', async () => {
  const page = await context.newPage();
  await page.goto(box.url);
  await page.waitForURL(`${box.url}/login`);

  await page.getByLabel('Control token').fill('not-the-token');
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.locator('#login-error').getByText(/not this server's/).waitFor();
  assert.deepEqual(await context.cookies(), []);

  await page.getByLabel('Control token').fill(box.token());
  await page.getByRole('button', { name: 'Log in' }).click();
  await page.waitForURL(`${box.url}/`);
  await page.locator('#drive-d').getByText('No disk').waitFor();

  const cookies = await context.cookies();
  assert.equal(cookies.length, 1);
  assert.equal(cookies[0].name, 'dyrex_token');
  assert.equal(cookies[0].httpOnly, true);
  assert.equal(cookies[0].sameSite, 'Strict');
  assert.equal(await page.evaluate(() => document.cookie), ''); // out of the scripts' reach
  assert.deepEqual(requests.filter((url) => !url.startsWith(`${box.url}/`)), []);
});
