// The real board program's LED and DIP-switch test on the virtual board, watched and
// driven through the front panel page: the digits count, the LEDs follow the switches,
// a click on a switch changes what the program reads, a click on a key ends the test.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { Program, artifactPath, launchBrowser, requireEnv } from './harness.mjs';

const DIP = 0xA5;

// The eight patterns of one pass: the switches with bit n cleared, n = 0 to 7.
const passPatterns = (dip) => new Set([0, 1, 2, 3, 4, 5, 6, 7].map((n) => dip & ~(1 << n) & 0xFF));

const browser = await launchBrowser();
const work = mkdtempSync(path.join(tmpdir(), 'panel-led-test-'));
const tracePath = path.join(work, 'trace.jsonl');
const board = new Program([requireEnv('VBOARD'), 'run', '--panel', '127.0.0.1:0', '--dip', String(DIP),
                           '--trace', tracePath, '--', requireEnv('VEMO')]);

after(async () => {
  await browser.close();
  board.kill();
  rmSync(work, { recursive: true, force: true });
});

// Records every LED pattern and digit reading the page shows, from the first event on.
function recordPanel(page) {
  return page.evaluate(() => {
    window.seenLeds = [];
    window.seenDigits = [];
    const read = () => {
      const leds = [...document.querySelectorAll('.led')]
        .reduce((v, l) => v | (l.classList.contains('on') ? 1 << Number(l.dataset.led) : 0), 0);
      if (window.seenLeds.at(-1) !== leds)
        window.seenLeds.push(leds);
      const digits = [0, 1, 2, 3].map((n) => document.querySelector(`.digit[data-digit="${n}"]`).dataset.value).join('');
      if (window.seenDigits.at(-1) !== digits)
        window.seenDigits.push(digits);
    };
    new MutationObserver(read).observe(document.body, { attributes: true, attributeFilter: ['data-updates'] });
    read();
  });
}

const seen = (page) => page.evaluate(() => ({ leds: window.seenLeds, digits: window.seenDigits }));

async function waitForSeen(page, what, predicate, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const s = await seen(page);
    if (predicate(s))
      return s;
    if (Date.now() > deadline)
      assert.fail(`the page never showed ${what}; it showed ${JSON.stringify(s)}`);
    await page.waitForTimeout(50);
  }
}

test('the LED test on the panel page: digits, LEDs, a DIP switch click and a key click', async () => {
  const url = await board.pageUrl();
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  await page.goto(url);
  await page.waitForFunction(() => Number(document.body.dataset.updates || 0) >= 1, null, { timeout: 5000 });
  await recordPanel(page);
  // The menu entry of the LED and DIP-switch test. The program's console output is
  // buffered while the test runs: the page is where it shows.
  board.write('0\n');
  await page.waitForSelector('#ledtest', { state: 'visible', timeout: 5000 });

  // Digit n shows ((n + k) mod 256) mod 10 in pass k: 0123 at the opening and in pass 0,
  // then 1234, then 2345 (digit 0 is the first character here).
  const counted = await waitForSeen(page, 'the digits counting 0123, 1234, 2345',
                                    (s) => s.digits.includes('2345'));
  const order = ['0123', '1234', '2345'].map((d) => counted.digits.indexOf(d));
  assert.ok(order.every((i) => i >= 0) && order[0] < order[1] && order[1] < order[2],
            `digit readings in order: ${JSON.stringify(counted.digits)}`);
  await page.screenshot({ path: artifactPath('panel-led-test.png') });

  // Every LED pattern of a pass is the switches with one bit cleared.
  const before = passPatterns(DIP);
  const lit = await waitForSeen(page, 'every LED pattern of a pass', (s) => [...before].every((p) => s.leds.includes(p)));
  assert.ok(lit.leds.every((p) => p === 0 || before.has(p)),
            `LED patterns other than the switches with one bit cleared: ${lit.leds.map((p) => p.toString(16))}`);
  assert.equal(await page.getAttribute('.dip[data-dip="1"]', 'aria-pressed'), 'false');

  // Switch 1 on: the program reads 0xA7 on its next pass, and the LEDs show it.
  await page.click('.dip[data-dip="1"]');
  await page.waitForSelector('.dip[data-dip="1"][aria-pressed="true"]', { timeout: 5000 });
  const after = passPatterns(DIP | 0x02);
  const newOnly = [...after].filter((p) => !before.has(p));
  assert.ok(newOnly.length > 0);
  await waitForSeen(page, `the LED patterns of switches 0xa7 (${newOnly.map((p) => p.toString(16))})`,
                    (s) => newOnly.every((p) => s.leds.includes(p)));

  // A key ends the test at the start of the next pass.
  assert.ok(await page.isVisible('#ledtest'), 'the page shows the LED test running');
  await page.click('#keypad button[data-key="5"]');
  await page.waitForSelector('#ledtest', { state: 'hidden', timeout: 5000 });

  // Acknowledge the end of the test, then quit the menu.
  board.write('1\n#\n');
  const exit = await board.waitForExit();
  assert.equal(exit.code, 0, `vboard ended with ${JSON.stringify(exit)}\n${board.err}`);
  assert.match(board.out, /LED\/DIP_SW test[\s\S]*Any Key To Ret:[\s\S]*Quit Test Prog/);

  // The board's own record: the program read 0xa5, then the page's switch, then 0xa7;
  // the page's key came before the test's end command.
  const trace = readFileSync(tracePath, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const reads = trace.filter((l) => l.name === 'DIPSW_READ').map((l) => l.out);
  const dipEvent = trace.findIndex((l) => l.op === 'dip' && l.value === (DIP | 0x02));
  assert.ok(dipEvent > 0, 'the trace has the switch from the page');
  assert.ok(reads.includes('a500') && reads.includes('a700'), `switch reads ${[...new Set(reads)]}`);
  assert.ok(trace.slice(0, dipEvent).every((l) => l.name !== 'DIPSW_READ' || l.out === 'a500'));
  assert.ok(trace.slice(dipEvent).every((l) => l.name !== 'DIPSW_READ' || l.out === 'a700'));
  const key = trace.findIndex((l) => l.op === 'key' && l.code === 5);
  const end = trace.findIndex((l) => l.name === 'LEDTEST_END');
  assert.ok(key > dipEvent && end > key, `key at ${key}, LED test end at ${end}`);
  await page.close();
});
