// The PC App's live view in chromium: the real pcapp serves a board played by this test,
// and its page shows the frames it receives, their rate and their checks.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, test } from 'node:test';

import { Program, artifactPath, launchBrowser, requireEnv } from './harness.mjs';

const WIDTH = 64;
const HEIGHT = 48;
const FRAMES = 4;
const pixel = (x, y, k) => (x * 3 + y * 5 + k * 17) & 255; // frame k: contrast, never black, never the same

function frame(k) {
  const bytes = Buffer.alloc(WIDTH * HEIGHT);
  for (let y = 0; y < HEIGHT; y++)
    for (let x = 0; x < WIDTH; x++)
      bytes[y * WIDTH + x] = pixel(x, y, k);
  return bytes;
}

// A board on the PC App's port: nothing in reply to a start message, one frame to each
// capture message, the first FRAMES of them a little apart; later ones go unanswered.
function playBoard(port) {
  const socket = net.connect(port, '127.0.0.1');
  let pending = Buffer.alloc(0);
  let sent = 0;
  socket.on('data', (data) => {
    pending = Buffer.concat([pending, data]);
    while (pending.length >= 8) {
      const command = pending[0];
      pending = pending.subarray(8);
      if (command >= 2 && sent < FRAMES) {
        sent += 1;
        const k = sent;
        setTimeout(() => socket.write(frame(k)), 100);
      }
    }
  });
  socket.on('error', () => {});
  return socket;
}

const browser = await launchBrowser();
const pcapp = new Program([requireEnv('PCAPP'), '--listen', '127.0.0.1:0', '--view', '127.0.0.1:0',
                           '--size', `${WIDTH}x${HEIGHT}`, '--timeout', '60']);
let board;

after(async () => {
  await browser.close();
  board?.destroy();
  pcapp.kill();
});

test("the PC App's page shows each received frame, its rate and its checks", async () => {
  const url = await pcapp.pageUrl();
  const port = await pcapp.until(() => {
    const m = pcapp.err.match(/listening on 127\.0\.0\.1:(\d+)/);
    return m ? Number(m[1]) : undefined;
  }, 'listening port');

  const page = await browser.newPage({ viewport: { width: 800, height: 560 } });
  await page.goto(url);
  await page.waitForFunction(() => Number(document.body.dataset.updates || 0) >= 1, null, { timeout: 5000 });
  assert.ok(await page.isVisible('#empty'), 'the page says that no board has connected');

  board = playBoard(port);
  await page.waitForSelector(`.board[data-board="1"] img.frame[data-frames="${FRAMES}"]`, { timeout: 10000 });
  // The picture on the page is the last frame, pixel for pixel.
  const shown = await page.evaluate(async ([w, h]) => {
    const img = document.querySelector('.board[data-board="1"] img.frame');
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const data = ctx.getImageData(0, 0, w, h).data;
    const grey = [];
    for (let i = 0; i < w * h; i++)
      grey.push(data[4 * i] === data[4 * i + 1] && data[4 * i] === data[4 * i + 2] ? data[4 * i] : -1);
    return { width: img.naturalWidth, height: img.naturalHeight, grey };
  }, [WIDTH, HEIGHT]);
  assert.equal(shown.width, WIDTH);
  assert.equal(shown.height, HEIGHT);
  const expected = [];
  for (let y = 0; y < HEIGHT; y++)
    for (let x = 0; x < WIDTH; x++)
      expected.push(pixel(x, y, FRAMES));
  assert.deepEqual(shown.grey, expected);

  const field = (name) => page.textContent(`.board[data-board="1"] [data-field="${name}"]`);
  assert.equal(await field('count'), String(FRAMES));
  assert.equal(await field('size'), `${WIDTH} \u00d7 ${HEIGHT}`);
  assert.equal(await field('state'), 'receiving');
  assert.ok(parseFloat(await field('fps')) > 0, `frame rate ${await field('fps')}`);
  const checks = await page.$$eval('.board[data-board="1"] .checks li',
                                   (items) => items.map((li) => [li.dataset.check, li.dataset.passed]));
  assert.deepEqual(checks, [['not black', 'true'], ['not frozen', 'true'], ['contrast', 'true']]);
  await page.screenshot({ path: artifactPath('pcapp-view.png') });
  await page.close();
});

test('with --linger the page outlives the run, and a board that sent no frame shows its checks not run', async () => {
  const lingering = new Program([requireEnv('PCAPP'), '--listen', '127.0.0.1:0', '--view', '127.0.0.1:0',
                                 '--frames', '1', '--timeout', '0.3', '--checks', 'black,contrast', '--linger']);
  let quiet;
  try {
    const url = await lingering.pageUrl();
    const port = await lingering.until(() => {
      const m = lingering.err.match(/listening on 127\.0\.0\.1:(\d+)/);
      return m ? Number(m[1]) : undefined;
    }, 'listening port');
    // A board that connects and never answers: the run ends when its first frame is late.
    quiet = net.connect(port, '127.0.0.1');
    quiet.on('error', () => {});
    await lingering.until(() => (/the run is over; the live view stays at /.test(lingering.err) ? true : undefined),
                          'the lingering message');

    const page = await browser.newPage({ viewport: { width: 800, height: 560 } });
    await page.goto(url);
    await page.waitForSelector('.board[data-board="1"].state-finished', { timeout: 5000 });
    const checks = await page.$$eval('.board[data-board="1"] .checks li',
                                     (items) => items.map((li) => [li.dataset.check, li.dataset.passed, li.textContent]));
    assert.deepEqual(checks, [['not black', 'not run', 'not black (not run)'],
                              ['contrast', 'not run', 'contrast (not run)']]);
    await page.screenshot({ path: artifactPath('pcapp-view-lingering.png') });
    await page.close();

    process.kill(lingering.child.pid, 'SIGTERM');
    const exit = await lingering.waitForExit();
    assert.equal(exit.code, 3, 'the run\'s status: a board sent no frame');
  } finally {
    quiet?.destroy();
    lingering.kill();
  }
});
