// The real board program streaming to the PC App, watched on the panel page: the page shows
// where the program connected (the PC App's port it asked for, and the run's own PC App it
// went to) and the frames that went since.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { Program, launchBrowser, requireEnv } from './harness.mjs';

const FRAMES = 3;
const browser = await launchBrowser();
const pcapp = new Program([requireEnv('PCAPP'), '--listen', '127.0.0.1:0', '--frames', String(FRAMES)]);
let board = null;

after(async () => {
  await browser.close();
  board?.kill();
  pcapp.kill();
});

test('the panel page shows the PC link and the frames sent', async () => {
  const listening = await pcapp.until(() => pcapp.err.match(/listening on (127\.0\.0\.1:\d+)/)?.[1], 'listening line');
  board = new Program([requireEnv('VBOARD'), 'run', '--panel', '127.0.0.1:0', '--pc', listening, '--',
                       requireEnv('VEMO')]);
  const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  await page.goto(await board.pageUrl());
  await page.waitForFunction(() => Number(document.body.dataset.updates || 0) >= 1, null, { timeout: 5000 });
  assert.equal(await page.textContent('#pc-state'), 'none yet');

  // The camera menu, ETH to PC, start: the PC App asks for its frames, then stops.
  board.write('1\n2\n1\n');
  await board.waitForOutput(/EOF CCM to PC/, 30000);
  await page.waitForFunction((n) => Number(document.getElementById('pc-frames').textContent) >= n, FRAMES,
                             { timeout: 5000 });
  assert.match(await page.textContent('#pc-state'), /^127\.0\.0\.1:20000, at \d+\.\d s$/);
  assert.equal(await page.textContent('#pc-to'), `${listening} (the run's PC App)`);
  const frames = Number(await page.textContent('#pc-frames'));
  assert.ok(frames >= FRAMES && frames <= FRAMES + 1, `frames since the connection: ${frames}`);
  const exit = await pcapp.waitForExit();
  assert.equal(exit.code, 0, pcapp.err);

  board.write('0\n5\n#\n');
  assert.equal((await board.waitForExit()).code, 0, board.err);
  await page.close();
});
