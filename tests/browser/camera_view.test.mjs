// The real board program's camera viewer on the virtual board, watched on the front
// panel page: the LCD shows the pictures the program draws, dot for dot, the camera state
// follows the session, and a click on a key ends the viewer.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { Program, artifactPath, launchBrowser, requireEnv } from './harness.mjs';

const GREY = [224, 160, 96, 32];

const browser = await launchBrowser();
const board = new Program([requireEnv('VBOARD'), 'run', '--panel', '127.0.0.1:0', '--camera-source', 'ramp',
                           '--camera-fps', '10', '--', requireEnv('VEMO')]);

after(async () => {
  await browser.close();
  board.kill();
});

// The greys the board's bitmap stands for, dot by dot, rows from the top.
function greysOf(bitmap) {
  const out = [];
  for (let y = 0; y < 128; y++)
    for (let x = 0; x < 128; x++) {
      const w = y * 16 + (x >> 3);
      const word = bitmap[2 * w] | (bitmap[2 * w + 1] << 8);
      out.push(GREY[(word >> (2 * (x & 7))) & 3]);
    }
  return out;
}

test('the camera viewer: the LCD picture, the camera state, and a key that ends it', async () => {
  const url = await board.pageUrl();
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  await page.goto(url);
  await page.waitForFunction(() => Number(document.body.dataset.updates || 0) >= 1, null, { timeout: 5000 });

  // Camera test, the viewer's screen, start.
  board.write('1\n1\n1\n');
  await page.waitForFunction(() => document.getElementById('cam-state').textContent === 'started' &&
                             Number(document.getElementById('cam-frames').textContent) >= 3, null, { timeout: 10000 });
  assert.equal(await page.textContent('#cam-size'), '320 \u00d7 240');
  assert.equal(await page.textContent('#cursor'), 'off');

  // A still picture: what the canvas shows is the board's bitmap, every dot of it.
  const bitmap = new Uint8Array(await (await page.request.get(new URL('/api/lcd', url).href)).body());
  assert.equal(bitmap.length, 4096);
  const expected = greysOf(bitmap);
  const shown = await page.evaluate(() => {
    const data = document.getElementById('lcd').getContext('2d').getImageData(0, 0, 128, 128).data;
    return Array.from({ length: 128 * 128 }, (_, i) => data[4 * i]);
  });
  assert.deepEqual(shown, expected);
  assert.ok(new Set(expected).size >= 3, `the picture has levels ${[...new Set(expected)]}`);
  await page.screenshot({ path: artifactPath('panel-camera.png') });
  // The board alone: the picture of the front panel in the documentation.
  await page.locator('main.board').screenshot({ path: artifactPath('front-panel.png') });

  await page.click('#keypad button[data-key="0"]');
  await page.waitForFunction(() => document.getElementById('cam-state').textContent === 'closed', null, { timeout: 5000 });
  assert.equal(await page.textContent('#cursor'), 'on');

  // Leave the camera test, acknowledge, quit.
  board.write('0\n1\n#\n');
  const exit = await board.waitForExit();
  assert.equal(exit.code, 0, `vboard ended with ${JSON.stringify(exit)}\n${board.err}`);
  assert.match(board.out, /EOF CCM to LCD[\s\S]*Quit Test Prog/);
  await page.close();
});
