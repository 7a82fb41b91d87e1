// The board program's console on the front panel page: what vemo writes shows live on the
// page, a line sent from the page's input line reaches vemo's input, and the terminal (here
// vboard's standard input and output) keeps working beside it: the codec test run from the
// page and the terminal in turn, then the menu quit from the page.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';

import { Program, artifactPath, launchBrowser, requireEnv } from './harness.mjs';

const browser = await launchBrowser();
const board = new Program([requireEnv('VBOARD'), 'run', '--panel', '127.0.0.1:0', '--', requireEnv('VEMO')]);

after(async () => {
  await browser.close();
  board.kill();
});

// The console's text, once it holds what it must (the count-th time it appears).
async function consoleShows(page, text, count = 1) {
  await page.waitForFunction(([t, n]) => document.getElementById('console').textContent.split(t).length > n,
                             [text, count], { timeout: 10000 })
    .catch(async () => {
      assert.fail(`the page's console never showed "${text}" ${count} time(s); it shows:\n` +
                  await page.textContent('#console'));
    });
}

// A line typed into the page's input line and sent with Enter; the field empties once sent.
async function typeLine(page, line) {
  await page.fill('#console-line', line);
  await page.press('#console-line', 'Enter');
  await page.waitForFunction(() => document.getElementById('console-line').value === '', null, { timeout: 5000 });
}

test('the menu driven from the page and the terminal in turn', async () => {
  const url = await board.pageUrl();
  const page = await browser.newPage({ viewport: { width: 1100, height: 1000 } });
  await page.goto(url);
  await consoleShows(page, 'Input Test Num:');
  assert.match(await page.textContent('#console'), /Test Prog V1\.0[\s\S]*2:CODEC/);

  // From the page: the codec test, then its recording.
  await typeLine(page, '2');
  await consoleShows(page, 'Record Start');
  await typeLine(page, '1');
  await consoleShows(page, 'Start Recording');
  await page.waitForSelector('#codec-rec[data-on="true"]', { timeout: 5000 });

  // From the terminal, beside the page: stop, and leave the codec test. The page shows what
  // was typed as well as the answers.
  board.write('3\n');
  await consoleShows(page, 'Stop Rec/Play');
  await page.waitForSelector('#codec-rec[data-on="false"]', { timeout: 5000 });
  assert.match(await page.textContent('#console'), /Start Recording \n3\n Stop Rec\/Play/);
  board.write('0\n');
  await consoleShows(page, 'EOF CODEC Test');
  await consoleShows(page, 'Any Key To Ret:');
  await page.screenshot({ path: artifactPath('panel-console.png'), fullPage: true });

  // Back to the menu and out of it, from the page.
  await typeLine(page, '5');
  await consoleShows(page, 'Input Test Num:', 2);
  await typeLine(page, '#');
  const exit = await board.waitForExit();
  assert.equal(exit.code, 0, `vboard ended with ${JSON.stringify(exit)}\n${board.err}`);
  // The terminal saw the whole run: vemo's output, the page's lines taking their turn.
  assert.match(board.out, /Record Start[\s\S]*Start Recording[\s\S]*Stop Rec\/Play[\s\S]*EOF CODEC Test[\s\S]*Quit Test Prog/);
  await page.close();
});
