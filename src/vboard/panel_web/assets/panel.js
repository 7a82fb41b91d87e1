// The front panel page: draws the board's state from the server's event stream and sends
// the DIP switch and keypad actions back, and the lines typed into the console. No polling:
// the stream pushes every change.
'use strict';

// Grey of each LCD level, 0 (no ink) to 3 (darkest); the server's PNG uses the same.
const LCD_GREY = [224, 160, 96, 32];

// Lit segments of each hexadecimal digit.
const SEGMENTS = ['abcdef', 'bc', 'abdeg', 'abcdg', 'bcfg', 'acdfg', 'acdefg', 'abc',
                  'abcdefg', 'abcdfg', 'abcefg', 'cdefg', 'adef', 'bcdeg', 'adefg', 'aefg'];

// Segment outlines in a 60 x 100 box.
const SEGMENT_POINTS = {
  a: '12,4 48,4 42,10 18,10',
  b: '50,6 50,46 44,42 44,12',
  c: '50,54 50,94 44,88 44,58',
  d: '12,96 48,96 42,90 18,90',
  e: '10,54 10,94 16,88 16,58',
  f: '10,6 10,46 16,42 16,12',
  g: '12,50 18,46 42,46 48,50 42,54 18,54',
};

// vemo's prompts and the input each takes: a line typed at its console (a number and Enter),
// or a key of the keypad. The last one the console shows is the one it waits for, unless
// pictures are running or the LED test is, which a keypad key ends.
const PROMPTS = [
  ['Input Test Num:', 'line', 'a test number typed and Enter (0 LED test, 1 camera menu, 2 codec test, # quits)'],
  ['Any Key To Ret:', 'line', 'any number typed and Enter, to return to the menu'],
  ['Any : Stop', 'line', 'a number typed and Enter (1 starts where offered, any other stops)'],
  ['Any to exit:', 'line', 'a number typed and Enter'],
  ['3:Record/Play', 'line', 'a number typed and Enter (0 quits the codec test)'],
];
const KEY_ENDS_LED_TEST = 'a keypad key ends the LED test ("Any Key to stop"): click one, or press 0-9 or A-F';
const KEY_ENDS_PICTURES = 'a keypad key ends the pictures: click one, or press 0-9 or A-F';

const SVG = 'http://www.w3.org/2000/svg';
const $ = (id) => document.getElementById(id);
let latest = null;

// The page's own cookie (the owner's key, HttpOnly) goes with each action.
function post(path, body) {
    return fetch(path, {
        method : 'POST',
        headers : {'Content-Type' : 'application/json'},
        body : JSON.stringify(body)
    });
}

function labelled(element, label) {
  const cell = document.createElement('div');
  cell.className = 'cell';
  const text = document.createElement('span');
  text.textContent = label;
  cell.append(element, text);
  return cell;
}

function build() {
  // Most significant first, as the number reads: digit 3 on the left, LED and switch 7 too.
  for (let n = 3; n >= 0; n--) {
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 60 100');
    svg.setAttribute('class', 'digit');
    svg.dataset.digit = n;
    for (const [name, points] of Object.entries(SEGMENT_POINTS)) {
      const seg = document.createElementNS(SVG, 'polygon');
      seg.setAttribute('points', points);
      seg.setAttribute('class', 'seg');
      seg.dataset.seg = name;
      svg.append(seg);
    }
    $('digits').append(svg);
  }
  for (let n = 7; n >= 0; n--) {
    const led = document.createElement('span');
    led.className = 'led';
    led.dataset.led = n;
    $('leds').append(labelled(led, n));

    const dip = document.createElement('button');
    dip.className = 'dip';
    dip.dataset.dip = n;
    dip.title = `switch ${n}`;
    dip.setAttribute('aria-pressed', 'false');
    dip.addEventListener('click', () => {
      const on = latest ? ((latest.dip >> n) & 1) === 0 : true;
      post('/api/dip', {switch: n, on});
    });
    $('dip').append(labelled(dip, n));
  }
  for (let code = 0; code < 16; code++) {
    const key = document.createElement('button');
    key.textContent = code.toString(16).toUpperCase();
    key.dataset.key = code;
    key.addEventListener('click', () => pressKey(code, 'clicked'));
    $('keypad').append(key);
  }
}

// A key of the keypad pressed on the page: sent to the board, and shown on its button and
// in the line below the keypad.
function pressKey(code, how) {
  const key = document.querySelector(`#keypad button[data-key="${code}"]`);
  if (!key || key.disabled)
    return;
  post('/api/key', {code});
  key.classList.add('pressed');
  setTimeout(() => key.classList.remove('pressed'), 300);
  $('last-key').textContent = `${code.toString(16).toUpperCase()} (${how})`;
}

// The PC keyboard drives the keypad: 0-9 and A-F press the key of that label, except while
// a field for text (the console line) has the focus.
function buildKeyboard() {
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey || e.repeat)
      return;
    const target = e.target;
    if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement ||
        (target instanceof HTMLElement && target.isContentEditable))
      return;
    if (!/^[0-9a-fA-F]$/.test(e.key))
      return;
    e.preventDefault();
    pressKey(parseInt(e.key, 16), 'PC keyboard');
  });
}

// The program's connection to its PC, as the shim reported it: where it asked to go, where
// it went, and the camera frames read since (vemo sends each one to the PC).
function renderPcLink(pc) {
  const link = pc || null;
  $('pc-state').dataset.on = link !== null;
  $('pc-state').textContent = link ? `${link.asked}, at ${link.since.toFixed(1)} s` : 'none yet';
  $('pc-to').textContent = !link ? '\u2013' : link.to === link.asked ? link.asked : `${link.to} (the run's PC App)`;
  $('pc-frames').textContent = link ? link.frames : '\u2013';
}

// What the program waits for now, from the board's state and the console's last prompt.
function promptNow(state) {
  if (state.camera.started)
    return ['key', KEY_ENDS_PICTURES];
  if (state.led_test)
    return ['key', KEY_ENDS_LED_TEST];
  let found = null;
  let at = -1;
  for (const prompt of PROMPTS) {
    const where = state.console.text.lastIndexOf(prompt[0]);
    if (where > at) {
      at = where;
      found = prompt;
    }
  }
  return found ? [found[1], `"${found[0]}" takes ${found[2]}`] : ['', ''];
}

function renderPrompt(state) {
  if (state.real_board)
    return;
  const [wants, text] = promptNow(state);
  const line = $('prompt-now');
  line.dataset.wants = wants;
  line.textContent = text ? `The program waits for: ${text}` : '';
}

function drawLcd(lcd) {
  const bytes = Uint8Array.from(atob(lcd.bitmap), (c) => c.charCodeAt(0));
  const canvas = $('lcd');
  const ctx = canvas.getContext('2d');
  const picture = ctx.createImageData(lcd.width, lcd.height);
  const wordsPerRow = lcd.width / 8;
  for (let y = 0; y < lcd.height; y++) {
    for (let x = 0; x < lcd.width; x++) {
      const w = y * wordsPerRow + (x >> 3);
      const word = bytes[2 * w] | (bytes[2 * w + 1] << 8);
      const grey = LCD_GREY[(word >> (2 * (x & 7))) & 3];
      const p = 4 * (y * lcd.width + x);
      picture.data[p] = picture.data[p + 1] = picture.data[p + 2] = grey;
      picture.data[p + 3] = 255;
    }
  }
  ctx.putImageData(picture, 0, 0);
}

function showFlag(element, on, yes, no) {
  element.textContent = on ? yes : no;
  element.dataset.on = on;
}

function render(state) {
  latest = state;
  drawLcd(state.lcd);
  showFlag($('cursor'), state.lcd.cursor, 'on', 'off');
  $('lcd-text').textContent = state.lcd.text;

  for (const svg of document.querySelectorAll('.digit')) {
    const value = state.digits[Number(svg.dataset.digit)];
    svg.dataset.value = value === null ? '' : value.toString(16).toUpperCase();
    const lit = value === null ? '' : SEGMENTS[value & 15];
    for (const seg of svg.children)
      seg.classList.toggle('on', lit.includes(seg.dataset.seg));
  }
  for (const led of document.querySelectorAll('.led'))
    led.classList.toggle('on', ((state.leds >> Number(led.dataset.led)) & 1) === 1);
  for (const dip of document.querySelectorAll('.dip'))
    dip.setAttribute('aria-pressed', ((state.dip >> Number(dip.dataset.dip)) & 1) === 1);

  $('keys').textContent = state.keys_waiting;
  $('ledtest').hidden = !state.led_test;
  // A real board's mirror: the keys and switches are its operator's, the page watches.
  $('real-board').hidden = !state.real_board;
  $('board-kind').textContent = state.real_board ? 'real board' : 'virtual board';
  for (const control of document.querySelectorAll('.dip, #keypad button'))
    control.disabled = state.real_board;

  const cam = state.camera;
  $('cam-state').textContent = !cam.open ? 'closed' : cam.started ? 'started' : 'stopped';
  $('cam-size').textContent = cam.started ? `${cam.width} \u00d7 ${cam.height}` : '\u2013';
  $('cam-frames').textContent = cam.frames;
  showFlag($('codec-rec'), state.codec.recording, 'yes', 'no');
  renderPcLink(state.pc);
  showFlag($('codec-play'), state.codec.playing, 'yes', 'no');
  renderConsole(state.console);
  renderPrompt(state);
  document.body.dataset.updates = Number(document.body.dataset.updates || 0) + 1;
}

// The console's text is its last part, whole in every state: it is redrawn when more has
// come, and follows the end unless the reader has scrolled back.
function renderConsole(con) {
  const pre = $('console');
  if (pre.dataset.bytes !== String(con.bytes)) {
    const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
    pre.textContent = con.text;
    pre.dataset.bytes = con.bytes;
    if (atEnd)
      pre.scrollTop = pre.scrollHeight;
  }
  $('console-line').disabled = $('console-send').disabled = !con.input;
  if (!con.input)
    $('console-note').textContent = 'The program takes no input from here: its input has ended.';
}

function buildConsole() {
  $('console-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const field = $('console-line');
    const res = await post('/api/console', {line: field.value});
    if (res.status === 202) {
      field.value = '';
      $('console-note').textContent = '';
    } else {
      const answer = await res.json().catch(() => ({}));
      $('console-note').textContent = `Not sent: ${answer.error || res.statusText}`;
    }
  });
}

function connect() {
  // EventSource reconnects by itself when the board restarts; the first event after a
  // (re)connect is the whole current state.
  const events = new EventSource('/api/events');
  events.addEventListener('state', (e) => render(JSON.parse(e.data)));
  events.onopen = () => { $('link').textContent = 'live'; $('link').className = 'link up'; };
  events.onerror = () => { $('link').textContent = 'reconnecting'; $('link').className = 'link down'; };
}

build();
buildKeyboard();
buildConsole();
connect();
