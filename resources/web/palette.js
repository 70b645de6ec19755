// The palette page. Everything it shows comes from the server, and every
// click and key it takes goes back as the event a person makes at the
// plug-in's palette or dialog: the checks, handlers and messages are the
// plug-in's own, none is repeated here.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);
// Without a token in the address the server's cookie carries it.
const tokenHeader = () => (token ? { 'X-Brevora-Token': token } : {});
let state = null;
let boxes = [];
let selectedBox = null;
let dialogShown = '';
let dialogLayout = '';
let questionShown = '';
let lastFinished = 0;
let previewSerial = 0;

async function api(path, form) {
  const init = { headers: tokenHeader() };
  if (form) {
    init.method = 'POST';
    init.body = new URLSearchParams(form);
  }
  const res = await fetch(path, init);
  const type = res.headers.get('Content-Type') || '';
  const body = type.startsWith('application/json') ? await res.json() : null;
  return { status: res.status, body };
}

function record() { return Math.max(1, parseInt($('record').value, 10) || 1); }
function page() { return Math.max(1, parseInt($('page').value, 10) || 1); }
function zoom() { return parseFloat($('zoom').value); }

async function loadState() {
  const r = await api('api/state');
  if (r.status !== 200) return;
  state = r.body;
  $('project').textContent = state.project;
  $('layout').textContent = state.layout;
  const files = $('dataFile');
  files.replaceChildren();
  const none = new Option('(none)', '');
  files.add(none);
  for (const f of state.dataFiles) files.add(new Option(f.split('/').pop(), f, false, f === state.data));
  if (state.data && !state.dataFiles.includes(state.data)) files.add(new Option(state.data, state.data, false, true));
  $('dataInfo').textContent = state.data ? `${state.records} records` : 'No data file.';
  $('recordCount').textContent = `of ${state.records}`;
  $('record').max = Math.max(1, state.records);
  $('page').max = state.pages;
  selectedBox = state.selectedBox;
  if (state.output) showOutput(state.output);
}

let paletteShown = '';
async function loadPalette() {
  const r = await api('api/palette');
  if (r.status !== 200 || !r.body) {
    $('paletteBox').hidden = true;
    return;
  }
  $('paletteBox').hidden = false;
  const key = JSON.stringify(r.body);
  if (key !== paletteShown) {
    paletteShown = key;
    renderControls($('paletteView'), r.body, paletteEvent);
    const menu = $('paletteMenu');
    menu.replaceChildren(new Option('Tools menu…', ''));
    for (const item of r.body.menu) {
      const o = new Option(item.title, item.title);
      o.disabled = !item.enabled;
      menu.add(o);
    }
  }
}

// An event at the palette: the choose button is answered with the file
// chosen on the page, as its open panel would be.
async function paletteEvent(form) {
  if (form.type === 'click' && String(form.tag) === '13') {
    const path = $('dataFile').value;
    if (!path) {
      message({ message: 'Choose a data file from the list first.' });
      return;
    }
    form = { type: 'file', path };
  }
  if (form.type === 'click' && String(form.tag) === '14') form = { type: 'paste', text: $('paste').value };
  if (form.type === 'click' && String(form.tag) === '16') {
    $('paletteMenu').focus();
    return;
  }
  if (form.type === 'text') return;
  const r = await inOrder(() => api('api/palette', form));
  if (r.status !== 202) message({ message: r.body && r.body.error ? r.body.error : 'The palette is busy.' });
}

async function loadBoxes() {
  const r = await api(`api/boxes?page=${page()}`);
  if (r.status === 200) boxes = r.body;
  drawBoxes();
}

function drawBoxes() {
  const layer = $('boxes');
  layer.replaceChildren();
  const z = zoom();
  for (const b of boxes) {
    const d = document.createElement('div');
    d.style.left = `${b.left * z}px`;
    d.style.top = `${b.top * z}px`;
    d.style.width = `${(b.right - b.left) * z}px`;
    d.style.height = `${(b.bottom - b.top) * z}px`;
    d.dataset.box = b.id;
    d.title = b.name || `box ${b.id}`;
    if (b.id === selectedBox) d.classList.add('selected');
    d.addEventListener('click', () => selectBox(b.id));
    layer.append(d);
  }
  showBoxInfo();
}

function showBoxInfo() {
  const info = $('boxInfo');
  info.replaceChildren();
  const b = boxes.find((x) => x.id === selectedBox);
  if (!b) {
    info.innerHTML = '<dd>Click a box on the page.</dd>';
    return;
  }
  const kinds = { 0: 'none', 3: 'text', 4: 'picture' };
  const rows = [['Box', `${b.id}${b.name ? ' (' + b.name + ')' : ''}`], ['Kind', kinds[b.kind] || b.kind],
    ['Frame number', b.frameNumber || '—'], ['Column', b.column || '—'],
    ['Bounds', `${b.left}, ${b.top} – ${b.right}, ${b.bottom} pt`]];
  if (b.omr) rows.push(['OMR', b.omr]);
  for (const [k, v] of rows) {
    const dt = document.createElement('dt');
    dt.textContent = k;
    const dd = document.createElement('dd');
    dd.textContent = v;
    dd.dataset.field = k;
    info.append(dt, dd);
  }
  if (b.kind === 3) {
    // Where the placeholder table's double-click types: the caret.
    const dt = document.createElement('dt');
    dt.textContent = 'Caret at';
    const dd = document.createElement('dd');
    const at = document.createElement('input');
    at.type = 'number';
    at.min = 0;
    at.id = 'caret';
    at.placeholder = 'end';
    at.title = 'The position in the text (from 0) where a double-click in the table types';
    at.addEventListener('change', () => api('api/select', { box: b.id, at: at.value }));
    dd.append(at);
    info.append(dt, dd);
  }
}

async function selectBox(id) {
  const r = await api('api/select', { box: id });
  if (r.status === 200) {
    selectedBox = id;
    drawBoxes();
  }
}

async function drawPreview() {
  const serial = ++previewSerial;
  const started = performance.now();
  // The record this drawing is of, taken with the request: the field may
  // move on while the answer is on its way.
  const shownRecord = record();
  const url = `api/preview.png?record=${state && state.records ? shownRecord : 0}&page=${page()}&zoom=${zoom()}`;
  const res = await fetch(url, { headers: tokenHeader() });
  if (serial !== previewSerial) return;
  if (res.status !== 200) {
    const body = res.headers.get('Content-Type', '').startsWith('application/json') ? await res.json() : {};
    $('previewProblem').textContent = body.error || (res.status === 503 ? 'The host is busy.' : `Error ${res.status}`);
    return;
  }
  $('previewProblem').textContent = '';
  const host = res.headers.get('X-Brevora-Draw-Ms');
  const blob = await res.blob();
  if (serial !== previewSerial) return;  // a newer drawing was asked for meanwhile
  const img = $('pageImage');
  const old = img.src;
  img.src = URL.createObjectURL(blob);
  if (old.startsWith('blob:')) URL.revokeObjectURL(old);
  img.onload = () => {
    $('drawTime').textContent = `drawn in ${host} ms (${Math.round(performance.now() - started)} ms here)`;
    img.dataset.record = shownRecord;
  };
  drawBoxes();
}

function step(by) {
  const max = state ? Math.max(1, state.records) : 1;
  $('record').value = Math.min(max, Math.max(1, record() + by));
  drawPreview();
}

async function startAction(name) {
  const r = await api('api/action', { name });
  if (r.status !== 202) message({ message: r.body && r.body.error === 'busy' ? 'Brevora is busy.' : 'The action cannot start.' });
}

// --- the plug-in's dialogs, drawn from the controls the server publishes ---

// What the person does reaches the server in the order it was done, one
// request after the other: a field's change (sent when the field is left,
// for example by clicking a button) must arrive before the button's click,
// or the dialog closes with the field's old text.
let eventsSent = Promise.resolve();
function inOrder(request) {
  const sent = eventsSent.then(request, request);
  eventsSent = sent.catch(() => {});
  return sent;
}

function sendEvent(form) { return inOrder(() => api('api/event', form)); }

function renderDialog(d) {
  const key = JSON.stringify(d);
  if (key === dialogShown) return;
  const layout = JSON.stringify([d.title, d.controls.map((c) => [c.tag, c.kind, c.x, c.y, c.items])]);
  dialogShown = key;
  if (layout === dialogLayout) {
    updateDialog($('dialog'), d);
    return;
  }
  dialogLayout = layout;
  renderControls($('dialog'), d, sendEvent);
}

// Draws the controls of a view tree (a dialog, the palette) at their places;
// each sends what a person does to it through send.
function renderControls(f, d, send) {
  const focused = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.tag : null;
  f.replaceChildren();
  f.style.width = `${d.width}px`;
  f.style.height = `${d.height}px`;
  if (d.title) {
    f.dataset.title = d.title;
    const title = document.createElement('div');
    title.className = 'title';
    title.textContent = d.title;
    f.append(title);
  }
  const place = (el, c) => {
    el.style.left = `${c.x}px`;
    el.style.top = `${d.height - c.y - c.height}px`;
    el.style.width = `${c.width}px`;
    el.style.height = `${c.height}px`;
    el.dataset.tag = c.tag;
    if (!c.enabled) el.disabled = true;
    f.append(el);
    return el;
  };
  for (const c of d.controls) {
    let el;
    if (c.kind === 'label') {
      el = document.createElement('span');
      el.textContent = c.text;
      place(el, c);
    } else if (c.kind === 'field') {
      el = document.createElement('input');
      el.value = c.text;
      el.name = `tag${c.tag}`;
      el.addEventListener('change', () => send({ type: 'text', tag: c.tag, text: el.value }));
      el.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          send({ type: 'text', tag: c.tag, text: el.value }).then(() => send({ type: 'key', text: 'return' }));
        }
      });
      place(el, c);
    } else if (c.kind === 'checkbox' || c.kind === 'radio') {
      el = document.createElement('label');
      el.className = 'check';
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = c.state === 1;
      box.disabled = !c.enabled;
      box.name = `tag${c.tag}`;
      box.addEventListener('change', () => send({ type: 'check', tag: c.tag, value: box.checked ? 1 : 0 }));
      el.append(box, document.createTextNode(c.title));
      place(el, c);
    } else if (c.kind === 'popup') {
      el = document.createElement('select');
      el.name = `tag${c.tag}`;
      c.items.forEach((t, i) => el.add(new Option(t, i, false, i === c.selected)));
      el.addEventListener('change', () => send({ type: 'choose', tag: c.tag, value: el.value }));
      place(el, c);
    } else if (c.kind === 'button') {
      el = document.createElement('button');
      el.type = 'button';
      el.textContent = c.title;
      el.name = `tag${c.tag}`;
      el.addEventListener('click', async (e) => {
        // A field being typed in is sent first, as leaving it would.
        const active = document.activeElement;
        if (active && active.tagName === 'INPUT' && active.type !== 'checkbox' && active.dataset.tag)
          await send({ type: 'text', tag: active.dataset.tag, text: active.value });
        if (e.shiftKey) await send({ type: 'modifiers', value: 131072 });
        await send({ type: 'click', tag: c.tag });
        if (e.shiftKey) await send({ type: 'modifiers', value: 0 });
      });
      place(el, c);
    } else if (c.kind === 'box') {
      el = document.createElement('fieldset');
      const legend = document.createElement('legend');
      legend.textContent = c.title;
      el.append(legend);
      place(el, c);
      el.style.zIndex = -1;
    } else if (c.kind === 'tabs') {
      el = document.createElement('div');
      c.tabs.forEach((t, i) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = t;
        b.disabled = i === c.selected;
        b.addEventListener('click', () => send({ type: 'tab', tag: c.tag, value: i }));
        el.append(b);
      });
      place(el, c);
      el.style.height = 'auto';
    } else if (c.kind === 'table') {
      el = document.createElement('div');
      el.className = 'table';
      const t = document.createElement('table');
      c.rows.forEach((row, i) => {
        const tr = t.insertRow();
        for (const v of row) tr.insertCell().textContent = v;
        tr.addEventListener('dblclick', () => send({ type: 'double-click', tag: c.tag, value: i }));
        if (d.contextMenu && d.contextMenu.length)
          tr.addEventListener('contextmenu', (e) => {
            e.preventDefault();
            showContextMenu(e.clientX, e.clientY, d.contextMenu, (title) => send({ type: 'context', tag: c.tag, value: i, text: title }));
          });
      });
      el.append(t);
      place(el, c);
    } else if (c.kind === 'progress') {
      el = document.createElement('progress');
      el.max = 1;
      el.value = c.fraction;
      place(el, c);
    }
  }
  if (focused) {
    const again = f.querySelector(`[data-tag="${focused}"]`);
    if (again && again.focus) again.focus();
  }
}

// The same dialog with new values: the controls are kept (a field being
// typed in keeps what the person typed), their values and states follow.
function updateDialog(f, d) {
  const els = f.querySelectorAll(':scope > [data-tag]');
  d.controls.forEach((c, i) => {
    const el = els[i];
    if (!el) return;
    if (c.kind === 'label') el.textContent = c.text;
    else if (c.kind === 'field') {
      if (document.activeElement !== el) el.value = c.text;
      el.disabled = !c.enabled;
    } else if (c.kind === 'checkbox' || c.kind === 'radio') {
      const box = el.querySelector('input');
      box.checked = c.state === 1;
      box.disabled = !c.enabled;
    } else if (c.kind === 'popup') {
      el.value = c.selected;
      el.disabled = !c.enabled;
    } else if (c.kind === 'button') {
      el.textContent = c.title;
      el.disabled = !c.enabled;
    } else if (c.kind === 'progress') el.value = c.fraction;
  });
}

function showContextMenu(x, y, titles, choose) {
  const old = document.getElementById('contextMenu');
  if (old) old.remove();
  const ul = document.createElement('ul');
  ul.id = 'contextMenu';
  ul.style.left = `${x}px`;
  ul.style.top = `${y}px`;
  for (const t of titles) {
    const li = document.createElement('li');
    li.textContent = t;
    li.addEventListener('click', () => { ul.remove(); choose(t); });
    ul.append(li);
  }
  document.body.append(ul);
  setTimeout(() => document.addEventListener('click', () => ul.remove(), { once: true }), 0);
}

function renderQuestion(q) {
  const key = JSON.stringify(q);
  if (key === questionShown) return;
  questionShown = key;
  $('questionText').textContent = q.message;
  $('questionInfo').textContent = q.informative;
  const buttons = $('questionButtons');
  buttons.replaceChildren();
  const codes = [1, 0, -1];
  q.buttons.forEach((t, i) => {
    const b = document.createElement('button');
    b.textContent = t;
    b.addEventListener('click', () => api('api/answer', { button: codes[i] }));
    buttons.append(b);
  });
}

function message(m) {
  const li = document.createElement('li');
  li.textContent = m.informative ? `${m.message} — ${m.informative}` : m.message;
  li.title = 'Click to close';
  li.addEventListener('click', () => li.remove());
  $('messages').append(li);
}

function showOutput(path) {
  $('output').hidden = false;
  const q = `api/output?path=${encodeURIComponent(path)}`;
  $('outputLink').href = q;
  $('outputLink').textContent = path.split('/').pop();
  $('outputPage').src = `${q}&view=first-page`;
}

function formatSeconds(s) {
  if (!isFinite(s)) return '';
  const m = Math.floor(s / 60);
  return m ? `${m} min ${Math.round(s % 60)} s` : `${Math.round(s)} s`;
}

async function poll() {
  try {
    const r = await api('api/status');
    if (r.status === 200) {
      const s = r.body;
      $('busy').textContent = s.busy ? `${s.busy}…` : '';
      $('dialogLayer').hidden = !s.dialog;
      if (s.dialog) renderDialog(s.dialog);
      else dialogShown = dialogLayout = '';
      $('questionLayer').hidden = !s.question;
      if (s.question) renderQuestion(s.question);
      else questionShown = '';
      const p = s.progress;
      $('progressLayer').hidden = !(s.busy && p);
      if (p) {
        $('progressLabel').textContent = p.label;
        $('progressBar').value = p.fraction;
        const left = p.fraction > 0 ? p.elapsed * (1 - p.fraction) / p.fraction : NaN;
        $('progressTime').textContent = `${Math.round(p.fraction * 100)}% · ${formatSeconds(p.elapsed)} so far · ${formatSeconds(left)} left`;
        $('cancel').disabled = !p.cancellable;
      }
      for (const m of s.messages) message(m);
      // Every action that ended is shown, also one that ended as the last
      // did (a second paste).
      if (!s.busy && s.result && s.finished !== lastFinished) {
        lastFinished = s.finished;
        document.body.dataset.lastAction = s.result.action;
        if (s.result.path) showOutput(s.result.path);
        if (s.result.action === 'run' && s.result.ran) {
          document.body.dataset.runPages = s.result.pages;
          const r = s.result;
          $('runSummary').textContent = r.cancelled ? 'The run was cancelled.'
            : `${r.records} records, ${r.pages} pages in ${r.seconds} s` +
              (r.oversetPage ? ` · overset text on page ${r.oversetPage}` : '') +
              (r.missingPage ? ` · a picture is missing on page ${r.missingPage}` : '');
          $('output').hidden = false;
        }
        await loadState();
        await loadPalette();
        await loadBoxes();
        drawPreview();
      }
    }
  } finally {
    setTimeout(poll, 200);
  }
}

function init() {
  $('prev').addEventListener('click', () => step(-1));
  $('next').addEventListener('click', () => step(1));
  $('record').addEventListener('change', drawPreview);
  $('page').addEventListener('change', () => { loadBoxes(); drawPreview(); });
  $('zoom').addEventListener('change', () => { drawBoxes(); drawPreview(); });
  $('cancel').addEventListener('click', () => api('api/cancel', {}));
  $('dataFile').addEventListener('change', async (e) => {
    if (!e.target.value) return;
    // The palette's choose button, answered with the file.
    const r = await inOrder(() => api('api/data', { path: e.target.value }));
    if (r.status !== 202) message({ message: r.body && r.body.error ? r.body.error : 'This file cannot be used as data.' });
  });
  for (const b of document.querySelectorAll('[data-action]'))
    b.addEventListener('click', () => startAction(b.dataset.action));
  document.addEventListener('keydown', (e) => {
    if (!$('dialogLayer').hidden || !$('questionLayer').hidden) return;
    if (e.target.tagName === 'INPUT' || e.target.tagName === 'SELECT') return;
    if (e.key === 'ArrowRight') step(1);
    if (e.key === 'ArrowLeft') step(-1);
  });
  $('paletteMenu').addEventListener('change', (e) => {
    if (e.target.value) paletteEvent({ type: 'menu', text: e.target.value });
    e.target.value = '';
  });
  loadState().then(loadPalette).then(loadBoxes).then(drawPreview).then(() => { document.body.dataset.ready = '1'; });
  poll();
}

init();
