// The real board program on the virtual board, driven from the panel page's PC keyboard: the
// page loads without a failed request, says what each prompt takes (a typed number or a
// keypad key), a digit typed on the page presses that keypad key (shown on its button and
// below the keypad) and ends the LED test, a digit typed in the console line stays there,
// and a keypad button reached with Tab shows its focus.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { Program, artifactPath, launchBrowser, requireEnv } from './harness.mjs';

const browser = await launchBrowser();
const board = new Program([requireEnv('VBOARD'), 'run', '--panel', '127.0.0.1:0', '--', requireEnv('VEMO')]);

after(async () => {
  await browser.close();
  board.kill();
});

const wants = (page, kind, text) => page.waitForFunction(([kind, text]) => {
  const line = document.getElementById('prompt-now');
  return line.dataset.wants === kind && line.textContent.includes(text);
}, [kind, text], { timeout: 10000 });

test('the PC keyboard drives the keypad, and the page says what each prompt takes', async () => {
  const url = await board.pageUrl();
  const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  const failed = [];
  page.on('response', (r) => { if (r.status() >= 400) failed.push(`${r.status()} ${r.url()}`); });
  page.on('requestfailed', (r) => failed.push(`failed ${r.url()}`));
  await page.goto(url);
  await page.waitForFunction(() => Number(document.body.dataset.updates || 0) >= 1, null, { timeout: 5000 });

  // The main menu wants a typed number; the mapping of the PC keyboard is on the page.
  await wants(page, 'line', '"Input Test Num:" takes a test number typed and Enter');
  assert.match(await page.textContent('#keyboard-map'), /0.9 press keys 0.9,\s+A.F keys A.F/);
  assert.match(await page.textContent('#prompt-list'), /Any Key to stop.*a keypad key/s);

  // The LED test wants a keypad key: a 5 typed on the page presses key 5 and ends it.
  board.write('0\n');
  await page.waitForSelector('#ledtest', { state: 'visible', timeout: 5000 });
  await wants(page, 'key', 'a keypad key ends the LED test');
  await page.click('h1'); // the focus on the page, in no text field
  await page.keyboard.press('5');
  assert.equal(await page.textContent('#last-key'), '5 (PC keyboard)');
  assert.ok(await page.evaluate(() => document.querySelector('#keypad button[data-key="5"]').classList.contains('pressed')),
            'the pressed key is shown on its button');
  await page.waitForSelector('#ledtest', { state: 'hidden', timeout: 5000 });
  await wants(page, 'line', '"Any Key To Ret:" takes any number typed and Enter');
  await page.screenshot({ path: artifactPath('panel-keyboard.png') });

  // In the console line a digit is text for the program, not a key.
  await page.click('#console-line');
  await page.keyboard.press('7');
  assert.equal(await page.inputValue('#console-line'), '7');
  assert.equal(await page.textContent('#last-key'), '5 (PC keyboard)');
  await page.keyboard.press('Enter'); // the line goes to the program: back at the menu
  await wants(page, 'line', '"Input Test Num:"');

  // Tab from the last switch reaches key 0, which shows its focus.
  await page.focus('.dip[data-dip="0"]');
  await page.keyboard.press('Tab');
  const focus = await page.evaluate(() => {
    const el = document.activeElement;
    return { key: el.dataset.key, visible: el.matches(':focus-visible'), outline: getComputedStyle(el).outlineStyle };
  });
  assert.deepEqual(focus, { key: '0', visible: true, outline: 'solid' });

  // Every request of the page so far succeeded (the event stream ends with the board); the
  // page names no icon of its own, and one asked for anyway is no error.
  assert.deepEqual(failed, []);
  assert.equal(await page.getAttribute('link[rel="icon"]', 'href'), 'data:,');
  assert.equal(await page.evaluate(() => fetch('/favicon.ico').then((r) => r.status)), 204);
  board.write('#\n');
  const exit = await board.waitForExit();
  assert.equal(exit.code, 0, `vboard ended with ${JSON.stringify(exit)}\n${board.err}`);
  await page.close();
});
