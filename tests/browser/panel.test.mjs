// The front panel page in chromium against a stand-in board (panel_fixture): the LCD
// picture, the digits and LEDs, the switches and keys, the device states, and several
// pages watching one board.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Program, artifactPath, launchBrowser, requireEnv } from './harness.mjs';

const GREY = [224, 160, 96, 32]; // level 0 (no ink) to 3 (darkest)
const SEGMENTS = ['abcdef', 'bc', 'abdeg', 'abcdg', 'bcfg', 'acdfg', 'acdefg', 'abc',
                  'abcdefg', 'abcdfg', 'abcefg', 'cdefg', 'adef', 'bcdeg', 'adefg', 'aefg'];
const patternLevel = (x, y) => (Math.floor(x / 2) + y) % 4; // the fixture's picture

const browser = await launchBrowser();
let board;
let url;

before(async () => {
  board = new Program([requireEnv('PANEL_FIXTURE'), '127.0.0.1:0']);
  url = await board.pageUrl();
});

after(async () => {
  await browser.close();
  board.endInput();
  await board.waitForExit().catch(() => board.kill());
});

async function openPanel() {
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  await page.goto(url);
  await page.waitForFunction(() => Number(document.body.dataset.updates || 0) >= 1, null, { timeout: 5000 });
  return page;
}

// The canvas's own pixels at the given dots, as grey values.
function canvasGreys(page, dots) {
  return page.evaluate((list) => {
    const ctx = document.getElementById('lcd').getContext('2d');
    return list.map(([x, y]) => {
      const [r, g, b] = ctx.getImageData(x, y, 1, 1).data;
      return r === g && g === b ? r : -1;
    });
  }, dots);
}

const KNOWN_DOTS = [[0, 0], [1, 0], [2, 0], [3, 0], [6, 0], [7, 0], [8, 0], [9, 0], [0, 1],
                    [5, 3], [64, 64], [127, 0], [0, 127], [126, 127], [127, 127]];

test('the LCD canvas shows the levels of a known bitmap at known dots, crisply scaled', async () => {
  const page = await openPanel();
  await page.screenshot({ path: artifactPath('panel-fixture.png') });
  assert.deepEqual(await canvasGreys(page, KNOWN_DOTS), KNOWN_DOTS.map(([x, y]) => GREY[patternLevel(x, y)]));

  const look = await page.evaluate(() => {
    const c = document.getElementById('lcd');
    const box = c.getBoundingClientRect();
    return { width: c.width, height: c.height, shownWidth: box.width, shownHeight: box.height,
             rendering: getComputedStyle(c).imageRendering };
  });
  assert.equal(look.width, 128);
  assert.equal(look.height, 128);
  assert.ok(look.shownWidth >= 256 && look.shownWidth % 128 === 0, `shown ${look.shownWidth} wide`);
  assert.equal(look.shownHeight, look.shownWidth);
  assert.equal(look.rendering, 'pixelated');
  await page.close();
});

test('the LCD is redrawn on a clear and on the next bitmap', async () => {
  const page = await openPanel();
  const allBlank = KNOWN_DOTS.map(() => GREY[0]);
  board.write('lcd clear\n');
  await page.waitForFunction((dot) => {
    const [r] = document.getElementById('lcd').getContext('2d').getImageData(dot[0], dot[1], 1, 1).data;
    return r === 224;
  }, [127, 127], { timeout: 5000 });
  assert.deepEqual(await canvasGreys(page, KNOWN_DOTS), allBlank);

  board.write('lcd pattern\n');
  await page.waitForFunction((dot) => {
    const [r] = document.getElementById('lcd').getContext('2d').getImageData(dot[0], dot[1], 1, 1).data;
    return r === 160;
  }, [0, 1], { timeout: 5000 });
  assert.deepEqual(await canvasGreys(page, KNOWN_DOTS), KNOWN_DOTS.map(([x, y]) => GREY[patternLevel(x, y)]));
  await page.close();
});

test('digits are drawn as segments and LEDs light per bit', async () => {
  const page = await openPanel();
  const cases = [
    { digits: [0, 1, 10, 15], leds: 0xA5 },
    { digits: [8, 7, 2, 11], leds: 0x01 },
    { digits: [-1, 3, 4, 9], leds: 0x80 },
  ];
  for (const c of cases) {
    board.write(`digits ${c.digits.join(' ')}\nleds ${c.leds}\n`);
    await page.waitForFunction((leds) => {
      const lit = [...document.querySelectorAll('.led')].filter((l) => l.classList.contains('on'))
        .reduce((v, l) => v | (1 << Number(l.dataset.led)), 0);
      return lit === leds;
    }, c.leds, { timeout: 5000 });
    const shown = await page.evaluate(() => [0, 1, 2, 3].map((n) => {
      const svg = document.querySelector(`.digit[data-digit="${n}"]`);
      return [...svg.querySelectorAll('.seg.on')].map((s) => s.dataset.seg).sort().join('');
    }));
    assert.deepEqual(shown, c.digits.map((d) => (d < 0 ? '' : SEGMENTS[d])), `digits ${c.digits}`);
  }
  // Digit 3 stands on the left, as the value reads.
  const order = await page.evaluate(() => [...document.querySelectorAll('.digit')].map((d) => d.dataset.digit));
  assert.deepEqual(order, ['3', '2', '1', '0']);
  await page.close();
});

test('clicking a DIP switch sets that switch on the board, and again clears it', async () => {
  // A setting the page must show first, so that the clicks below start from it.
  board.write('dip 4\n');
  const page = await openPanel();
  await page.waitForFunction(() => [...document.querySelectorAll('.dip')].map((d) => d.getAttribute('aria-pressed')).join() ===
                             'false,false,false,false,false,true,false,false', null, { timeout: 5000 });
  await page.click('.dip[data-dip="3"]');
  await board.waitForOutput(/^dip 8 8$/m);
  await page.waitForSelector('.dip[data-dip="3"][aria-pressed="true"]', { timeout: 5000 });
  assert.equal(await page.getAttribute('.dip[data-dip="2"]', 'aria-pressed'), 'true', 'switch 2 kept');
  await page.click('.dip[data-dip="3"]');
  await board.waitForOutput(/^dip 0 8$/m);
  await page.waitForSelector('.dip[data-dip="3"][aria-pressed="false"]', { timeout: 5000 });
  await page.click('.dip[data-dip="0"]');
  await board.waitForOutput(/^dip 1 1$/m);
  await page.close();
});

test('clicking a key puts it in the key buffer', async () => {
  board.write('keys 3\n');
  const page = await openPanel();
  await page.waitForFunction(() => document.getElementById('keys').textContent === '3', null, { timeout: 5000 });
  await page.click('#keypad button[data-key="10"]');
  await board.waitForOutput(/^key 10$/m);
  await page.waitForFunction(() => document.getElementById('keys').textContent === '4', null, { timeout: 5000 });
  await page.click('#keypad button[data-key="0"]');
  await board.waitForOutput(/^key 0$/m);
  await page.close();
});

test('camera, codec and cursor states are shown', async () => {
  const page = await openPanel();
  // The board applies the lines in order: once the last shows, so have the others.
  board.write('camera 1 1 320 240 42\ncodec 1 0\ncursor 1\n');
  await page.waitForFunction(() => document.getElementById('cursor').textContent === 'on', null, { timeout: 5000 });
  const text = (id) => page.textContent(`#${id}`);
  assert.equal(await text('cam-state'), 'started');
  assert.equal(await text('cam-frames'), '42');
  assert.equal(await text('cam-size'), '320 \u00d7 240');
  assert.equal(await text('codec-rec'), 'yes');
  assert.equal(await text('codec-play'), 'no');
  assert.equal(await text('cursor'), 'on');

  board.write('camera 1 0 320 240 42\ncodec 0 1\ncursor 0\n');
  await page.waitForFunction(() => document.getElementById('cursor').textContent === 'off', null, { timeout: 5000 });
  assert.equal(await text('cam-state'), 'stopped');
  assert.equal(await text('cam-frames'), '42');
  assert.equal(await text('codec-rec'), 'no');
  assert.equal(await text('codec-play'), 'yes');
  assert.equal(await text('cursor'), 'off');
  await page.close();
});

test('the PC link shows where the program connected and the frames since', async () => {
  const page = await openPanel();
  const text = (id) => page.textContent(`#${id}`);
  board.write('pc none\n');
  await page.waitForFunction(() => document.getElementById('pc-state').textContent === 'none yet', null, { timeout: 5000 });
  assert.equal(await text('pc-to'), '\u2013');
  board.write('pc 127.0.0.1:20000 127.0.0.1:41234 2.5 7\n');
  await page.waitForFunction(() => document.getElementById('pc-frames').textContent === '7', null, { timeout: 5000 });
  assert.equal(await text('pc-state'), '127.0.0.1:20000, at 2.5 s');
  assert.equal(await text('pc-to'), "127.0.0.1:41234 (the run's PC App)");
  assert.equal(await page.getAttribute('#pc-state', 'data-on'), 'true');
  // Where no PC App of the run's own took it over, the connection went where it asked.
  board.write('pc 10.0.0.2:20000 10.0.0.2:20000 3 12\n');
  await page.waitForFunction(() => document.getElementById('pc-frames').textContent === '12', null, { timeout: 5000 });
  assert.equal(await text('pc-to'), '10.0.0.2:20000');
  board.write('pc none\n');
  await page.close();
});

test('a page opened later shows the current state at once, and several pages follow one board', async () => {
  board.write('leds 90\n');
  const first = await openPanel();
  await first.waitForSelector('.led[data-led="1"].on', { timeout: 5000 });
  // No change after the second page opens: what it shows came with its first event.
  const second = await openPanel();
  const lit = (page) => page.evaluate(() => [...document.querySelectorAll('.led.on')].map((l) => Number(l.dataset.led)).sort());
  assert.deepEqual(await lit(second), [1, 3, 4, 6]);

  board.write('leds 129\n');
  for (const page of [first, second])
    await page.waitForFunction(() => document.querySelectorAll('.led.on').length === 2 &&
                               document.querySelector('.led[data-led="7"]').classList.contains('on'), null, { timeout: 5000 });
  await first.close();
  await second.close();
});

test('the page is its owner\'s: the printed address lets in, the bare one and another site\'s page do not', async () => {
  const context = await browser.newContext();
  const owner = await context.newPage();
  await owner.goto(url);
  await owner.waitForFunction(() => Number(document.body.dataset.updates || 0) >= 1, null, { timeout: 5000 });
  assert.equal(new URL(owner.url()).search, '', 'the key is left out of the address once in');

  const stranger = await browser.newPage();
  const locked = await stranger.goto(new URL('/', url).href);
  assert.equal(locked.status(), 403);
  assert.match(await stranger.content(), /needs its owner's key/);
  assert.doesNotMatch(await stranger.content(), new RegExp(new URL(url).searchParams.get('key')));
  await stranger.close();

  // Another site's page in the owner's browser (localhost is another site than 127.0.0.1)
  // posts a key: the board never gets it. The owner's own page then does.
  const other = await context.newPage();
  await other.goto(`http://localhost:${new URL(url).port}/`);
  await other.evaluate((target) => fetch(target, { method: 'POST', mode: 'no-cors', credentials: 'include',
                                                   body: '{"code": 9}' }).catch(() => null),
                       new URL('/api/key', url).href);
  await owner.waitForTimeout(300);
  assert.doesNotMatch(board.out, /^key 9$/m, 'a key from another site\'s page reached the board');
  await owner.evaluate(() => fetch('/api/key', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                                 body: '{"code": 9}' }));
  await board.waitForOutput(/^key 9$/m);
  await context.close();
});
