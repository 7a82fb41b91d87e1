// The live view page: one card per board, redrawn from the server's event stream. The first
// event holds every board, each later one the boards that changed since (at most ten a
// second). A new frame is fetched as a PNG only when the board's frame count has moved.
'use strict';

const cards = new Map(); // board number -> {root, img, frames}

function field(dl, name) {
  const dt = document.createElement('dt');
  dt.textContent = name;
  const dd = document.createElement('dd');
  dl.append(dt, dd);
  return dd;
}

function card(board) {
  let c = cards.get(board);
  if (c)
    return c;
  const root = document.createElement('section');
  root.className = 'board';
  root.dataset.board = board;
  const title = document.createElement('h2');
  const img = document.createElement('img');
  img.className = 'frame';
  img.alt = `latest frame of board ${board}`;
  const dl = document.createElement('dl');
  const checks = document.createElement('ul');
  checks.className = 'checks';
  root.append(title, img, dl, checks);
  c = { root, title, img, checks, frames: -1,
        state: field(dl, 'State'), size: field(dl, 'Frame size'), count: field(dl, 'Frames'),
        fps: field(dl, 'Frame rate'), latency: field(dl, 'Latency') };
  for (const [key, el] of Object.entries({ state: c.state, size: c.size, count: c.count, fps: c.fps, latency: c.latency }))
    el.dataset.field = key;
  cards.set(board, c);
  document.getElementById('boards').append(root);
  return c;
}

function render(data) {
  for (const b of data.boards) {
    const c = card(b.board);
    c.title.innerHTML = '';
    c.title.append(`Board ${b.board} `);
    const peer = document.createElement('small');
    peer.textContent = b.peer;
    c.title.append(peer);
    c.root.className = `board state-${b.state}`;
    c.state.textContent = b.outcome ? `${b.state}: ${b.outcome}` : b.state;
    c.size.textContent = b.width ? `${b.width} \u00d7 ${b.height}` : '\u2013';
    c.count.textContent = b.frames;
    c.fps.textContent = `${Number(b.fps || 0).toFixed(1)} /s`;  // null: not a number yet
    c.latency.textContent = `${Number(b.latency_ms || 0).toFixed(1)} ms`;
    c.checks.innerHTML = '';
    for (const check of b.checks) {
      const li = document.createElement('li');
      // null: no frame has been judged yet, so the check has not run.
      const ran = check.passed !== null;
      li.dataset.passed = ran ? check.passed : 'not run';
      li.dataset.check = check.name;
      li.textContent = `${check.name}` + (!ran ? ' (not run)' : check.failures ? ` (${check.failures} failed)` : '');
      c.checks.append(li);
    }
    if (b.has_frame && b.frames !== c.frames) {
      c.frames = b.frames;
      c.img.src = `/api/boards/${b.board}/frame.png?n=${b.frames}`;
      c.img.dataset.frames = b.frames;
    }
  }
  document.getElementById('empty').hidden = cards.size > 0;
  document.body.dataset.updates = Number(document.body.dataset.updates || 0) + 1;
}

const events = new EventSource('/api/events');
events.addEventListener('boards', (e) => render(JSON.parse(e.data)));
events.onopen = () => { document.getElementById('link').textContent = 'live'; document.getElementById('link').className = 'link up'; };
events.onerror = () => { document.getElementById('link').textContent = 'reconnecting'; document.getElementById('link').className = 'link down'; };
