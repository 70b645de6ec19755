// The page editor. The page is drawn by the server (page.png) and every edit
// goes back as one request that the host carries out; this page only draws
// outlines over the picture, follows the mouse and the keys, and converts
// between points and the person's unit. What a box, a text or a page looks
// like after an edit is always the server's answer, never computed here.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);

const UNITS = { pt: 1, mm: 72 / 25.4, cm: 72 / 2.54, in: 72 };
// The arrow keys' step in each unit (points); shift moves ten steps.
const ARROW_STEP = { pt: 1, mm: 72 / 25.4, cm: 72 / 25.4, in: 72 / 20 };
// How near (screen pixels) an edge comes to a snap line before it jumps there.
const SNAP_PIXELS = 5;

let layout = null;        // the last answer of /api/layout or /api/edit
let byId = new Map();
let selection = new Set();
let tool = 'select';
let fonts = [];
let editor = null;        // the text being edited in place: {id, area, base, timer}
let nudge = null;         // arrow key steps not yet sent: {boxes, dx, dy, timer}
let pending = 0;          // requests on their way
let imageSerial = 0;
let layoutSerial = 0;

// --- requests ---

async function api(path, form, body) {
  const init = { headers: tokenHeader() };
  if (form) {
    init.method = 'POST';
    init.body = new URLSearchParams(form);
  } else if (body) {
    init.method = 'POST';
    init.body = body;
  }
  pending++;
  markIdle();
  try {
    const res = await fetch(path, init);
    const type = res.headers.get('Content-Type') || '';
    const json = type.startsWith('application/json') ? await res.json() : null;
    return { status: res.status, body: json };
  } catch (e) {
    return { status: 0, body: { error: 'The server cannot be reached.' } };
  } finally {
    pending--;
    markIdle();
  }
}

// The token of the address, else none: the server's cookie carries it.
function tokenHeader() { return token ? { 'X-Brevora-Token': token } : {}; }

// Edits reach the server in the order they were made, one after the other.
let queue = Promise.resolve();
function inOrder(request) {
  const sent = queue.then(request, request);
  queue = sent.catch(() => {});
  return sent;
}

// One edit: one request, one undo step. The answer is the page as it is now.
function edit(op, fields = {}) {
  return inOrder(async () => {
    const r = await api('/api/edit', { op, ...fields });
    if (!r.body || !r.body.ok) {
      message((r.body && r.body.error) || `The edit failed (${r.status}).`);
      return null;
    }
    if (r.body.page && r.body.page !== page()) $('page').value = r.body.page;
    if (mode() === 'record') {
      // The answer carries the template's marks; the record's are asked for.
      apply(r.body, true);
      await loadLayout();
    } else apply(r.body);
    return r.body;
  });
}

function page() { return Math.max(1, parseInt($('page').value, 10) || 1); }
function zoom() { return parseFloat($('zoom').value); }
function mode() { return $('mode').value; }
function record() { return Math.max(1, parseInt($('record').value, 10) || 1); }
function unit() { return $('unit').value; }
function toUnit(pt) { return Math.round((pt / UNITS[unit()]) * 1000) / 1000; }
function fromUnit(v) { return parseFloat(v) * UNITS[unit()]; }
function ids(list) { return [...list].join(','); }

async function loadLayout() {
  const q = `/api/layout?page=${page()}` + (mode() === 'record' ? `&record=${record()}` : '');
  const r = await api(q);
  if (r.status === 200 && r.body) apply(r.body);
  else message((r.body && r.body.error) || `The page cannot be read (${r.status}).`);
}

function apply(l, quiet) {
  layout = l;
  layoutSerial++;
  byId = new Map(l.boxes.map((b) => [b.id, b]));
  for (const id of [...selection]) if (!byId.has(id)) selection.delete(id);
  $('dirty').hidden = !l.dirty;
  document.title = `${l.dirty ? '• ' : ''}${$('title').textContent} — editor`;
  document.body.dataset.dirty = l.dirty ? '1' : '0';
  $('undo').disabled = !l.canUndo;
  $('redo').disabled = !l.canRedo;
  if (l.unit && l.unit !== unit()) $('unit').value = l.unit;
  $('pageCount').textContent = l.pageCount;
  $('page').max = l.pageCount;
  showChoices();
  showColumns();
  showPageFields();
  if (editor) followEditor();
  if (!quiet) drawImage();
  drawBoxes();
}

async function drawImage() {
  const serial = ++imageSerial;
  const forLayout = layoutSerial;
  markIdle();
  const q = `/api/page.png?page=${page()}&zoom=${zoom()}` + (mode() === 'record' ? `&record=${record()}` : '');
  pending++;
  let res;
  try {
    res = await fetch(q, { headers: tokenHeader() });
  } catch (e) {
    res = null;
  } finally {
    pending--;
  }
  if (serial !== imageSerial) return markIdle();
  if (!res || res.status !== 200) {
    const body = res && (res.headers.get('Content-Type') || '').startsWith('application/json') ? await res.json() : {};
    $('problem').textContent = body.error || (res && res.status === 503 ? 'The host is busy.' : 'The page cannot be drawn.');
    return markIdle();
  }
  $('problem').textContent = '';
  const ms = res.headers.get('X-Draw-Ms');
  const blob = await res.blob();
  if (serial !== imageSerial) return markIdle();
  const img = $('pageImage');
  const old = img.src;
  img.onload = () => {
    if (old.startsWith('blob:')) URL.revokeObjectURL(old);
    if (serial !== imageSerial) return;
    $('drawTime').textContent = ms ? `drawn in ${ms} ms` : '';
    img.dataset.shown = `${mode()}:${page()}:${mode() === 'record' ? record() : 0}:${forLayout}`;
    img.dataset.drawn = serial;
    markIdle();
  };
  img.src = URL.createObjectURL(blob);
}

// The page marks when it has nothing on its way, for whoever waits for it.
function markIdle() {
  const img = $('pageImage');
  const idle = pending === 0 && !(editor && editor.timer) && !nudge && String(imageSerial) === (img.dataset.drawn || '0');
  document.body.dataset.idle = idle ? '1' : '0';
}

// --- the panels ---

function fillSelect(sel, items, value) {
  const key = JSON.stringify(items);
  if (sel.dataset.items !== key) {
    sel.replaceChildren(...items.map(([v, t]) => new Option(t, v)));
    sel.dataset.items = key;
  }
  if (value !== undefined) sel.value = String(value);
}

function showChoices() {
  fillSelect($('colour'), layout.colours.map((c) => [c.id, c.name]));
  fillSelect($('charStyle'), [[-1, 'Character style…'], ...layout.charStyles.map((s) => [s.id, s.name])]);
  fillSelect($('paraStyle'), [[-1, 'Paragraph style…'], ...layout.paraStyles.map((s) => [s.id, s.name])]);
}

function showColumns() {
  const list = $('columns');
  const key = JSON.stringify(layout.columns);
  if (list.dataset.items === key) return;
  list.dataset.items = key;
  list.replaceChildren();
  for (const c of layout.columns) {
    const li = document.createElement('li');
    li.textContent = c;
    li.dataset.column = c;
    li.addEventListener('pointerdown', (e) => dragColumn(e, c));
    list.append(li);
  }
  if (!layout.columns.length) {
    const li = document.createElement('li');
    li.textContent = 'No data file: choose one in the palette.';
    list.append(li);
  }
}

function showPageFields() {
  if (document.activeElement !== $('pageW')) $('pageW').value = toUnit(layout.width);
  if (document.activeElement !== $('pageH')) $('pageH').value = toUnit(layout.height);
  const paper = [...$('paper').options].find((o) => {
    if (!o.value) return false;
    const [w, h] = o.value.split('x').map(Number);
    return Math.abs(w - layout.width) < 0.5 && Math.abs(h - layout.height) < 0.5;
  });
  $('paper').value = paper ? paper.value : '';
  const m = layout.margins;
  if (document.activeElement !== $('margins'))
    $('margins').value = m ? [m.top, m.left, m.bottom, m.right].map(toUnit).join(', ') : '';
}

// The margin guides typed as top, left, bottom, right in the unit (empty: none),
// kept in the preferences; snapping takes them from the layout's answer.
let pictureListAt = 0;
async function fillPictureChoice() {
  if (Date.now() - pictureListAt < 2000) return;
  pictureListAt = Date.now();
  const r = await api('/api/pictures');
  if (!r.body || !r.body.folders) return;
  const select = $('pictureChoice');
  const keep = select.value;
  select.length = 1;
  // The server takes the folder and name together; the list shows the name,
  // with its folder's last part when there are several folders.
  const several = r.body.folders.length > 1;
  for (const f of r.body.folders)
    for (const name of f.files)
      select.add(new Option(several ? `${f.folder.split('/').pop()}/${name}` : name, `${f.folder}/${name}`));
  if (r.body.truncated) select.add(new Option('(more files than are listed)', ''));
  select.value = keep;
}

async function setMargins() {
  const typed = $('margins').value.trim();
  const parts = typed ? typed.split(/[,;\s]+/).filter(Boolean) : [];
  if (parts.length && (parts.length !== 4 || parts.some((p) => !(parseFloat(p) >= 0))))
    return message('Margins are four lengths: top, left, bottom, right.');
  const r = await api('/api/prefs', { margins: parts.map((p) => round3(fromUnit(p))).join(',') });
  if (!r.body || !r.body.ok) return message((r.body && r.body.error) || 'The margins cannot be stored.');
  $('margins').blur();
  loadLayout();
}

function topOf(b) {
  while (b && b.group != null && byId.has(b.group)) b = byId.get(b.group);
  return b;
}

function selectedBoxes() { return [...selection].map((id) => byId.get(id)).filter(Boolean); }
function single() { const s = selectedBoxes(); return s.length === 1 ? s[0] : null; }

function showBoxPanel() {
  const s = selectedBoxes();
  $('boxNone').hidden = s.length > 0;
  $('boxFields').hidden = s.length === 0;
  if (!s.length) return showTextBar(null);
  const b = s.length === 1 ? s[0] : null;
  const bounds = unionBounds(s);
  const keep = (el, v) => { if (document.activeElement !== el) el.value = v; };
  keep($('bx'), toUnit(bounds.left));
  keep($('by'), toUnit(bounds.top));
  keep($('bw'), toUnit(bounds.right - bounds.left));
  keep($('bh'), toUnit(bounds.bottom - bounds.top));
  for (const id of ['bx', 'by', 'bw', 'bh']) $(id).disabled = !b;
  $('boxTitle').textContent = b ? `Box ${b.id}: ${{ text: 'text', picture: 'picture', none: 'empty', group: 'group' }[b.kind]}${b.locked ? ' (locked)' : ''}`
    : `${s.length} boxes`;
  keep($('frame'), b ? b.frame : '');
  $('frame').disabled = !b || b.kind === 'group';
  $('boxColumn').textContent = b && b.column ? `Column: ${b.column}` : '';
  $('lock').textContent = s.every((x) => x.locked) ? 'Unlock' : 'Lock';
  $('group').disabled = s.length < 2;
  $('ungroup').disabled = !(b && b.kind === 'group');
  $('textFields').hidden = !(b && b.kind === 'text');
  $('pictureFields').hidden = !(b && b.kind === 'picture');
  if (b && b.text) {
    keep($('inset'), toUnit(b.text.inset));
    $('valign').value = b.text.valign;
  }
  if (b && b.picture) {
    keep($('picturePath'), b.picture.path);
    $('fit').value = b.picture.fit;
    keep($('picturePage'), b.picture.page);
  }
  showTextBar(b && b.kind === 'text' ? b : null);
}

// The range the text toolbar works on: the selection of the text being
// edited, else the whole story of the selected text box.
function textRange() {
  if (editor) {
    const b = byId.get(editor.id);
    let start = editor.area.selectionStart;
    let end = editor.area.selectionEnd;
    return { box: b, start, end };
  }
  const b = single();
  if (!b || !b.text) return null;
  return { box: b, start: 0, end: b.text.text.length };
}

function runAt(t, pos) {
  return t.runs.find((r) => pos >= r.start && pos < r.start + r.count) || t.runs[t.runs.length - 1];
}
function paraAt(t, pos) {
  return t.paragraphs.find((p) => pos >= p.start && pos < p.start + p.count) || t.paragraphs[t.paragraphs.length - 1];
}

function showTextBar(b) {
  const bar = $('textbar');
  const range = textRange();
  const on = !!(b || (range && range.box));
  for (const el of bar.querySelectorAll('input, select, button')) el.disabled = !on;
  if (!on || !range || !range.box || !range.box.text) return;
  const t = range.box.text;
  const run = runAt(t, range.start);
  const para = paraAt(t, range.start);
  if (run) {
    if (![...$('font').options].some((o) => o.value === run.font)) $('font').add(new Option(run.font, run.font));
    $('font').value = run.font;
    if (document.activeElement !== $('size')) $('size').value = run.size;
    for (const el of bar.querySelectorAll('[data-style]')) el.classList.toggle('on', (run.style & Number(el.dataset.style)) !== 0);
    $('colour').value = String(run.colour);
    $('charStyle').value = String(run.sheet);
  }
  if (para) {
    for (const el of bar.querySelectorAll('[data-align]')) el.classList.toggle('on', el.dataset.align === para.align);
    for (const el of bar.querySelectorAll('[data-para]'))
      if (document.activeElement !== el) el.value = toUnit(para[el.dataset.para]);
    if (document.activeElement !== $('tabs')) $('tabs').value = tabsToUnit(para.tabs);
    $('paraStyle').value = String(para.sheet);
  }
}

function tabsToUnit(tabs) {
  if (!tabs) return '';
  return tabs.split(';').filter(Boolean).map((t) => {
    const [pos, ...rest] = t.split(':');
    return [toUnit(parseFloat(pos)), ...rest].join(':');
  }).join(';');
}
function tabsFromUnit(tabs) {
  return tabs.split(';').map((t) => t.trim()).filter(Boolean).map((t) => {
    const [pos, kind = 'left', ch = '', fill = ''] = t.split(':');
    return [Math.round(fromUnit(pos) * 1000) / 1000, kind, ch, fill].join(':');
  }).join(';');
}

function unionBounds(list) {
  return list.reduce((u, b) => ({
    top: Math.min(u.top, b.top), left: Math.min(u.left, b.left),
    bottom: Math.max(u.bottom, b.bottom), right: Math.max(u.right, b.right),
  }), { top: Infinity, left: Infinity, bottom: -Infinity, right: -Infinity });
}

// --- the page and its boxes ---

function place(el, b, z = zoom()) {
  el.style.left = `${b.left * z}px`;
  el.style.top = `${b.top * z}px`;
  el.style.width = `${Math.max(1, (b.right - b.left) * z)}px`;
  el.style.height = `${Math.max(1, (b.bottom - b.top) * z)}px`;
}

function drawBoxes() {
  const layer = $('boxes');
  layer.replaceChildren();
  const z = zoom();
  $('sheet').style.width = `${layout.width * z}px`;
  $('sheet').style.height = `${layout.height * z}px`;
  for (const b of layout.boxes) {
    const d = document.createElement('div');
    place(d, b, z);
    d.dataset.box = b.id;
    d.dataset.kind = b.kind;
    d.title = `${b.kind} box ${b.id}` + (b.frame ? `, frame ${b.frame}` : '') + (b.column ? `, column ${b.column}` : '');
    if (b.kind === 'group') d.classList.add('group');
    if (b.locked) d.classList.add('locked');
    const marks = b.marks || [];
    if (marks.includes('overset')) {
      // As the host shows overset text: a small crossed box at the corner.
      const m = document.createElement('span');
      m.className = 'mark';
      m.textContent = '✕';
      m.title = 'The text does not fit';
      d.append(m);
      d.classList.add('overset');
    }
    if (marks.includes('missing-picture')) {
      d.classList.add('missing');
      d.title += ': the picture is missing';
    }
    d.addEventListener('pointerdown', (e) => boxPointerDown(e, b));
    layer.append(d);
  }
  showSelection();
}

// The selection's outlines and the single box's resize handles, on the
// outlines there are (kept, so a double-click finds the box it began on).
function showSelection() {
  const layer = $('boxes');
  const z = zoom();
  for (const h of layer.querySelectorAll('.handle')) h.remove();
  for (const d of layer.children) {
    d.classList.toggle('selected', selection.has(Number(d.dataset.box)));
    d.style.transform = '';
  }
  const s = single();
  const sel = s && layer.querySelector(`[data-box="${s.id}"]`);
  if (sel && !s.locked && !editor) {
    for (const h of ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w']) {
      const el = document.createElement('div');
      el.className = 'handle';
      el.dataset.handle = h;
      const w = (s.right - s.left) * z;
      const hgt = (s.bottom - s.top) * z;
      const x = h.includes('w') ? 0 : h.includes('e') ? w : w / 2;
      const y = h.includes('n') ? 0 : h.includes('s') ? hgt : hgt / 2;
      el.style.left = `${x - 4}px`;
      el.style.top = `${y - 4}px`;
      el.style.cursor = `${{ n: 'ns', s: 'ns', e: 'ew', w: 'ew', nw: 'nwse', se: 'nwse', ne: 'nesw', sw: 'nesw' }[h]}-resize`;
      el.addEventListener('pointerdown', (e) => resizeStart(e, s, h));
      sel.append(el);
    }
  }
  showBoxPanel();
}

function select(list, add) {
  if (!add) selection.clear();
  for (const id of list) {
    if (add && selection.has(id) && list.length === 1) selection.delete(id);
    else selection.add(id);
  }
  showSelection();
}

function sheetPoint(e) {
  const r = $('sheet').getBoundingClientRect();
  const z = zoom();
  return { x: (e.clientX - r.left) / z, y: (e.clientY - r.top) / z };
}

// Follows a press of the mouse until it is let go; move gets the distance
// in points, end whether the mouse moved at all.
function track(e, move, end) {
  const start = sheetPoint(e);
  let moved = false;
  const onMove = (ev) => {
    const p = sheetPoint(ev);
    const dx = p.x - start.x;
    const dy = p.y - start.y;
    if (!moved && Math.hypot(dx, dy) * zoom() < 3) return;
    moved = true;
    move(dx, dy, ev);
  };
  const onUp = (ev) => {
    document.removeEventListener('pointermove', onMove);
    document.removeEventListener('pointerup', onUp);
    showGuides([]);
    end(moved, ev);
  };
  document.addEventListener('pointermove', onMove);
  document.addEventListener('pointerup', onUp);
}

// --- snapping ---

function snapLines(except) {
  const xs = [0, layout.width / 2, layout.width];
  const ys = [0, layout.height / 2, layout.height];
  const m = layout.margins;
  if (m) {
    xs.push(m.left, layout.width - m.right);
    ys.push(m.top, layout.height - m.bottom);
  }
  for (const b of layout.boxes) {
    if (except.has(b.id) || b.kind === 'group') continue;
    if (b.group != null && except.has(topOf(b).id)) continue;
    xs.push(b.left, (b.left + b.right) / 2, b.right);
    ys.push(b.top, (b.top + b.bottom) / 2, b.bottom);
  }
  return { xs, ys };
}

function gridStep() {
  const g = parseFloat($('grid').value);
  return g > 0 ? fromUnit(g) : 0;
}

// The shift that brings one of the edges nearest to a line (or the grid),
// with the line; none when no line is within reach.
function snapAxis(edges, lines) {
  const reach = SNAP_PIXELS / zoom();
  let best = null;
  const grid = gridStep();
  for (const e of edges) {
    const candidates = [...lines];
    if (grid) candidates.push(Math.round(e / grid) * grid);
    for (const l of candidates) {
      const d = l - e;
      if (Math.abs(d) <= reach && (!best || Math.abs(d) < Math.abs(best.d))) best = { d, line: l };
    }
  }
  return best;
}

function snapEnabled(e) { return $('snap').checked && !(e && e.altKey); }

function showGuides(list) {
  const g = $('guides');
  g.replaceChildren();
  const z = zoom();
  for (const [axis, at] of list) {
    const d = document.createElement('div');
    if (axis === 'x') {
      d.style.left = `${at * z}px`; d.style.top = '0'; d.style.width = '1px'; d.style.height = `${layout.height * z}px`;
    } else {
      d.style.top = `${at * z}px`; d.style.left = '0'; d.style.height = '1px'; d.style.width = `${layout.width * z}px`;
    }
    g.append(d);
  }
}

// --- mouse gestures ---

// A press on the page takes the keys away from a panel's field (the press's
// default, which would, is prevented to keep the page from selecting text).
function leaveField() {
  const a = document.activeElement;
  if (a && a !== document.body && a.id !== 'storyEditor' && a.blur) a.blur();
}

function boxPointerDown(e, b) {
  if (e.button !== 0 || tool !== 'select') return;
  if (editor && editor.id === b.id) return;
  e.stopPropagation();
  e.preventDefault();
  leaveField();
  if (editor) closeEditor();
  const top = topOf(b);
  if (top.locked) return;
  if (e.shiftKey) return select([top.id], true);
  if (!selection.has(top.id)) select([top.id], false);
  // A click without a move on one of several selected boxes selects it alone.
  moveStart(e, () => { if (selection.size > 1) select([top.id], false); });
}

function moveStart(e, clicked) {
  const moving = selectedBoxes().filter((b) => !b.locked);
  if (!moving.length) return;
  const except = new Set(moving.map((b) => b.id));
  const u = unionBounds(moving);
  const lines = snapLines(except);
  const z = zoom();
  let shift = { dx: 0, dy: 0 };
  track(e, (dx, dy, ev) => {
    const guides = [];
    if (snapEnabled(ev)) {
      const sx = snapAxis([u.left + dx, (u.left + u.right) / 2 + dx, u.right + dx], lines.xs);
      const sy = snapAxis([u.top + dy, (u.top + u.bottom) / 2 + dy, u.bottom + dy], lines.ys);
      if (sx) { dx += sx.d; guides.push(['x', sx.line]); }
      if (sy) { dy += sy.d; guides.push(['y', sy.line]); }
    }
    shift = { dx, dy };
    showGuides(guides);
    for (const b of moving) {
      for (const el of boxElements(b)) el.style.transform = `translate(${dx * z}px, ${dy * z}px)`;
    }
  }, (moved) => {
    if (!moved && clicked) return clicked();
    if (!moved || (!shift.dx && !shift.dy)) return showSelection();
    edit('box.bounds', { ids: ids(except), dx: round3(shift.dx), dy: round3(shift.dy) });
  });
}

// A box's outline and, for a group, its members' outlines.
function boxElements(b) {
  const out = [];
  const add = (x) => {
    const el = $('boxes').querySelector(`[data-box="${x.id}"]`);
    if (el) out.push(el);
    for (const m of x.members || []) if (byId.has(m)) add(byId.get(m));
  };
  add(b);
  return out;
}

function round3(v) { return Math.round(v * 1000) / 1000; }

function resizeStart(e, b, handle) {
  e.stopPropagation();
  e.preventDefault();
  const lines = snapLines(new Set([b.id]));
  const el = $('boxes').querySelector(`[data-box="${b.id}"]`);
  let nb = { ...b };
  track(e, (dx, dy, ev) => {
    nb = { top: b.top, left: b.left, bottom: b.bottom, right: b.right };
    const guides = [];
    const edge = (key, d, axisLines, axis) => {
      let v = b[key] + d;
      if (snapEnabled(ev)) {
        const s = snapAxis([v], axisLines);
        if (s) { v += s.d; guides.push([axis, s.line]); }
      }
      nb[key] = v;
    };
    if (handle.includes('w')) edge('left', dx, lines.xs, 'x');
    if (handle.includes('e')) edge('right', dx, lines.xs, 'x');
    if (handle.includes('n')) edge('top', dy, lines.ys, 'y');
    if (handle.includes('s')) edge('bottom', dy, lines.ys, 'y');
    if (nb.right - nb.left < 1) nb.right = nb.left + 1;
    if (nb.bottom - nb.top < 1) nb.bottom = nb.top + 1;
    showGuides(guides);
    place(el, nb);
  }, (moved) => {
    if (!moved) return showSelection();
    const f = { ids: String(b.id) };
    for (const k of ['top', 'left', 'bottom', 'right']) if (nb[k] !== b[k]) f[k] = round3(nb[k]);
    edit('box.bounds', f);
  });
}

// A press on the page outside the boxes: a rubber band that selects what it
// encloses, or, with a drawing tool, the new box.
function sheetPointerDown(e) {
  if (e.button !== 0 || e.target.closest('#storyEditor')) return;
  if (editor) closeEditor();
  e.preventDefault();
  leaveField();
  const start = sheetPoint(e);
  const band = document.createElement('div');
  band.id = 'band';
  $('sheet').append(band);
  const lines = snapLines(new Set());
  let rect = null;
  const snapped = (x, y, ev) => {
    if (tool === 'select' || !snapEnabled(ev)) return { x, y };
    const sx = snapAxis([x], lines.xs);
    const sy = snapAxis([y], lines.ys);
    return { x: x + (sx ? sx.d : 0), y: y + (sy ? sy.d : 0) };
  };
  const a = snapped(start.x, start.y, e);
  track(e, (dx, dy, ev) => {
    const b = snapped(start.x + dx, start.y + dy, ev);
    rect = { left: Math.min(a.x, b.x), right: Math.max(a.x, b.x), top: Math.min(a.y, b.y), bottom: Math.max(a.y, b.y) };
    place(band, rect);
  }, (moved, ev) => {
    band.remove();
    if (tool !== 'select') {
      if (moved && rect && rect.right - rect.left >= 2 && rect.bottom - rect.top >= 2) {
        const kind = tool;
        setTool('select');
        edit('box.create', { kind, page: page(), top: round3(rect.top), left: round3(rect.left), bottom: round3(rect.bottom), right: round3(rect.right) })
          .then((r) => { if (r && r.made) select(r.made, false); });
      }
      return;
    }
    if (!moved || !rect) return select([], ev.shiftKey);
    const inside = layout.boxes.filter((b) => b.group == null && !b.locked && b.left >= rect.left && b.right <= rect.right && b.top >= rect.top && b.bottom <= rect.bottom);
    select(inside.map((b) => b.id), ev.shiftKey);
  });
}

function setTool(t) {
  tool = t;
  for (const b of document.querySelectorAll('[data-tool]')) b.classList.toggle('on', b.dataset.tool === t);
  $('sheet').classList.toggle('drawing', t !== 'select');
}

// --- the text edited in place ---

const fromHost = (s) => s.replace(/\r/g, '\n');

function openEditor(b) {
  if (editor) closeEditor();
  selection = new Set([b.id]);
  const area = document.createElement('textarea');
  area.id = 'storyEditor';
  area.spellcheck = false;
  area.value = fromHost(b.text.text);
  editor = { id: b.id, area, base: area.value, timer: null };
  $('sheet').append(area);
  followEditor();
  area.addEventListener('input', () => {
    clearTimeout(editor.timer);
    editor.timer = setTimeout(flushText, 500);
    markIdle();
  });
  area.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') { e.preventDefault(); closeEditor(); }
    e.stopPropagation();
    if ((e.ctrlKey || e.metaKey) && (e.key === 'z' || e.key === 'Z' || e.key === 's')) {
      // Undo and save go to the host, after what was typed.
      e.preventDefault();
      if (e.key === 's') save();
      else if (e.shiftKey) undoRedo('redo');
      else undoRedo('undo');
    }
  });
  for (const ev of ['select', 'keyup', 'mouseup']) area.addEventListener(ev, () => showTextBar(byId.get(b.id)));
  area.focus();
  showSelection();
}

function followEditor() {
  const b = byId.get(editor.id);
  if (!b) { editor.area.remove(); editor = null; return; }
  const z = zoom();
  const area = editor.area;
  area.style.left = `${b.left * z}px`;
  area.style.top = `${b.top * z}px`;
  area.style.width = `${Math.max(160, (b.right - b.left) * z)}px`;
  area.style.height = `${Math.max(60, (b.bottom - b.top) * z)}px`;
  // The story as the host has it now, unless something typed is on its way.
  const now = fromHost(b.text.text);
  if (!editor.timer && !editor.sending && area.value === editor.base && now !== editor.base) {
    const { selectionStart: s, selectionEnd: e } = area;
    area.value = now;
    area.setSelectionRange(Math.min(s, now.length), Math.min(e, now.length));
  }
  if (!editor.timer && !editor.sending) editor.base = area.value === now ? now : editor.base;
}

// What was typed since the last answer, as one edit: the changed stretch
// between the text the host has and the text in the editor.
function flushText() {
  if (!editor) return Promise.resolve();
  clearTimeout(editor.timer);
  editor.timer = null;
  const ed = editor;
  const now = ed.area.value;
  const base = ed.base;
  if (now === base) { markIdle(); return queue; }
  let start = 0;
  while (start < now.length && start < base.length && now[start] === base[start]) start++;
  let endNow = now.length;
  let endBase = base.length;
  while (endNow > start && endBase > start && now[endNow - 1] === base[endBase - 1]) { endNow--; endBase--; }
  const text = now.slice(start, endNow);
  ed.base = now;
  ed.sending = true;
  let sent;
  if (endBase === start) sent = edit('text.insert', { id: ed.id, pos: start, text });
  else if (!text) sent = edit('text.delete', { id: ed.id, start, end: endBase });
  else sent = edit('text.replace', { id: ed.id, start, end: endBase, text });
  return sent.then((r) => {
    ed.sending = false;
    const b = byId.get(ed.id);
    if (b && b.text) {
      const host = fromHost(b.text.text);
      // Refused: the editor shows the host's text again.
      // Nothing typed meanwhile: the editor shows the host's text (the
      // text it had again when the edit was refused).
      if (editor === ed && ed.area.value === now) {
        if (host !== now) {
          const { selectionStart: a, selectionEnd: z } = ed.area;
          ed.area.value = host;
          ed.area.setSelectionRange(Math.min(a, host.length), Math.min(z, host.length));
        }
        ed.base = host;
      }
    }
    markIdle();
  });
}

function closeEditor() {
  if (!editor) return;
  const ed = editor;
  flushText();
  editor = null;
  ed.area.remove();
  showSelection();
  markIdle();
}

// Where in the edited text a point of the screen falls: a copy of the
// editor's text laid out as the editor lays it out, asked for the caret.
function textPositionAt(x, y) {
  const area = editor.area;
  const r = area.getBoundingClientRect();
  const cs = getComputedStyle(area);
  const mirror = document.createElement('div');
  mirror.className = 'storyMirror';
  for (const p of ['font', 'padding', 'border', 'letterSpacing', 'lineHeight', 'textIndent', 'tabSize'])
    mirror.style[p] = cs[p];
  mirror.style.left = `${r.left}px`;
  mirror.style.top = `${r.top}px`;
  mirror.style.width = `${r.width}px`;
  mirror.style.height = `${r.height}px`;
  mirror.textContent = area.value + '\u200b';
  document.body.append(mirror);
  mirror.scrollTop = area.scrollTop;
  let pos = area.value.length;
  const range = document.caretRangeFromPoint(x, y);
  if (range && mirror.contains(range.startContainer)) pos = Math.min(range.startOffset, area.value.length);
  mirror.remove();
  return pos;
}

// --- dragging a column onto the page ---

function dragColumn(e, column) {
  if (e.button !== 0) return;
  e.preventDefault();
  const ghost = document.createElement('div');
  ghost.className = 'dragGhost';
  ghost.textContent = `<<${column}>>`;
  let target = null;
  const targetAt = (ev) => {
    ghost.hidden = true;
    const el = document.elementFromPoint(ev.clientX, ev.clientY);
    ghost.hidden = false;
    if (!el) return null;
    if (el.id === 'storyEditor') return { editor: true };
    const d = el.closest('#boxes > div');
    if (!d) return null;
    const b = topOf(byId.get(Number(d.dataset.box)));
    return b && b.kind !== 'group' && !b.locked ? { box: b } : null;
  };
  const onMove = (ev) => {
    if (!ghost.isConnected) document.body.append(ghost);
    ghost.style.left = `${ev.clientX + 8}px`;
    ghost.style.top = `${ev.clientY + 8}px`;
    target = targetAt(ev);
    for (const d of $('boxes').children) d.classList.toggle('dropTarget', !!(target && target.box && Number(d.dataset.box) === target.box.id));
  };
  const onUp = (ev) => {
    document.removeEventListener('pointermove', onMove);
    document.removeEventListener('pointerup', onUp);
    ghost.remove();
    target = targetAt(ev);
    for (const d of $('boxes').children) d.classList.remove('dropTarget');
    if (!target) return;
    if (target.editor) {
      const pos = textPositionAt(ev.clientX, ev.clientY);
      const id = editor.id;
      flushText().then(() => edit('text.field', { id, pos, column })).then((r) => {
        if (r && editor && editor.id === id) {
          const at = pos + column.length + 4;
          editor.area.setSelectionRange(at, at);
          editor.area.focus();
        }
      });
    } else if (target.box.kind === 'text') {
      // Dropped on a text not being edited: the server finds the character
      // boundary under the drop point in the host's lines.
      const at = sheetPoint(ev);
      edit('text.fieldAt', { id: target.box.id, x: round3(at.x), y: round3(at.y), column });
    } else edit('box.tag', { id: target.box.id, column });
  };
  document.addEventListener('pointermove', onMove);
  document.addEventListener('pointerup', onUp);
}

// --- the commands ---

async function undoRedo(op) {
  await sendNudge();
  await flushText();
  const r = await edit(op);
  if (r && editor) {
    const b = byId.get(editor.id);
    if (b && b.text) editor.area.value = editor.base = fromHost(b.text.text);
  }
}

async function save() {
  await sendNudge();
  await flushText();
  edit('save');
}

function needSelection() {
  const s = selectedBoxes();
  if (!s.length) message('Select a box first.');
  return s.length ? s : null;
}

async function textEdit(op, fields) {
  const range = textRange();
  if (!range || !range.box) return message('Select a text box, or text in it.');
  await flushText();
  let { start, end } = range;
  if (op === 'text.chars' && start === end) {
    // At a caret: the word it stands in.
    const t = range.box.text.text;
    while (start > 0 && /\S/.test(t[start - 1])) start--;
    while (end < t.length && /\S/.test(t[end])) end++;
  }
  const r = await edit(op, { id: range.box.id, start, end, ...fields });
  if (r && editor) {
    editor.area.focus();
    editor.area.setSelectionRange(range.start, range.end);
    showTextBar(byId.get(editor.id));
  }
}

function toggleStyle(bit) {
  const range = textRange();
  if (!range || !range.box) return;
  const run = runAt(range.box.text, range.start);
  const style = run ? run.style : 0;
  textEdit('text.chars', { style: style & bit ? style & ~bit : style | bit });
}

// The arrow keys' steps, gathered while the key repeats: one move, one undo
// step, once the keys rest. The outlines follow each step meanwhile.
function moveBy(dx, dy) {
  const s = selectedBoxes().filter((b) => !b.locked);
  if (!s.length) return;
  if (!nudge) nudge = { boxes: s, dx: 0, dy: 0, timer: null };
  nudge.dx += dx;
  nudge.dy += dy;
  const z = zoom();
  for (const b of nudge.boxes)
    for (const el of boxElements(b)) el.style.transform = `translate(${nudge.dx * z}px, ${nudge.dy * z}px)`;
  clearTimeout(nudge.timer);
  nudge.timer = setTimeout(sendNudge, 300);
  markIdle();
}

function sendNudge() {
  if (!nudge) return queue;
  const n = nudge;
  clearTimeout(n.timer);
  nudge = null;
  return edit('box.bounds', { ids: ids(n.boxes.map((b) => b.id)), dx: round3(n.dx), dy: round3(n.dy) });
}

function setBound(which, value) {
  const b = single();
  if (!b || !isFinite(value)) return;
  const f = { ids: String(b.id) };
  if (which === 'x') { f.left = value; f.right = value + (b.right - b.left); }
  if (which === 'y') { f.top = value; f.bottom = value + (b.bottom - b.top); }
  if (which === 'w') f.right = b.left + value;
  if (which === 'h') f.bottom = b.top + value;
  for (const k of Object.keys(f)) if (k !== 'ids') f[k] = round3(f[k]);
  edit('box.bounds', f);
}

async function upload(file) {
  const r = await api(`/api/upload?name=${encodeURIComponent(file.name)}`, null, file);
  if (!r.body || !r.body.ok) {
    message((r.body && r.body.error) || `The file cannot be uploaded (${r.status}).`);
    return null;
  }
  return r.body.path;
}

function stepRecord(by) {
  $('record').value = Math.max(1, record() + by);
  loadLayout();
}

function goPage(n) {
  if (!layout) return;
  const to = Math.min(layout.pageCount, Math.max(1, n));
  if (to === page()) return;
  $('page').value = to;
  selection.clear();
  if (editor) closeEditor();
  loadLayout();
}

function message(text) {
  const li = document.createElement('li');
  li.textContent = text;
  li.title = 'Click to close';
  li.addEventListener('click', () => li.remove());
  $('messages').append(li);
  setTimeout(() => li.remove(), 8000);
}

function onKey(e) {
  if (!layout) return;
  const t = e.target;
  const typing = t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA';
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (ctrl && key === 'z') { e.preventDefault(); return undoRedo(e.shiftKey ? 'redo' : 'undo'); }
  if (ctrl && key === 'y') { e.preventDefault(); return undoRedo('redo'); }
  if (ctrl && key === 's') { e.preventDefault(); return save(); }
  if (typing) return;
  const s = selectedBoxes();
  if (ctrl && key === 'd' && s.length) { e.preventDefault(); return edit('box.duplicate', { ids: ids(selection), dx: 10, dy: 10 }); }
  if (ctrl && key === 'g') {
    e.preventDefault();
    if (e.shiftKey) { const b = single(); if (b && b.kind === 'group') edit('box.ungroup', { id: b.id }); }
    else if (s.length > 1) edit('box.group', { ids: ids(selection) }).then((r) => r && r.made && select(r.made, false));
    return;
  }
  if (e.key === 'Escape') { setTool('select'); return select([], false); }
  if ((e.key === 'Delete' || e.key === 'Backspace') && s.length) { e.preventDefault(); return edit('box.delete', { ids: ids(selection) }); }
  if (e.key === 'PageDown') { e.preventDefault(); return goPage(page() + 1); }
  if (e.key === 'PageUp') { e.preventDefault(); return goPage(page() - 1); }
  const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  if (arrows[e.key]) {
    e.preventDefault();
    if (mode() === 'record' && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) return stepRecord(arrows[e.key][0]);
    if (!s.length) return;
    const stepPt = ARROW_STEP[unit()] * (e.shiftKey ? 10 : 1);
    return moveBy(arrows[e.key][0] * stepPt, arrows[e.key][1] * stepPt);
  }
  // The digit keys number the selected box, as the palette's key hook does.
  if (/^[0-9]$/.test(e.key) && !ctrl && !e.altKey) {
    const b = single();
    if (b && b.kind !== 'group') { e.preventDefault(); edit('box.frame', { id: b.id, frame: Number(e.key) }); }
  }
}

function init() {
  const link = $('paletteLink');
  link.href = token ? `/?token=${encodeURIComponent(token)}` : '/';
  $('undo').addEventListener('click', () => undoRedo('undo'));
  $('redo').addEventListener('click', () => undoRedo('redo'));
  $('save').addEventListener('click', save);
  // The arrow keys step records once the switch is made, not its choices.
  $('mode').addEventListener('change', () => { $('mode').blur(); document.body.dataset.mode = mode(); loadLayout(); });
  $('record').addEventListener('change', loadLayout);
  $('prevRecord').addEventListener('click', () => stepRecord(-1));
  $('nextRecord').addEventListener('click', () => stepRecord(1));
  $('zoom').addEventListener('change', () => { drawImage(); drawBoxes(); if (editor) followEditor(); });
  $('unit').addEventListener('change', async () => {
    const r = await api('/api/prefs', { unit: unit() });
    if (!r.body || !r.body.ok) message((r.body && r.body.error) || 'The unit cannot be stored.');
    showBoxPanel();
    showPageFields();
  });
  for (const b of document.querySelectorAll('[data-tool]')) b.addEventListener('click', () => setTool(b.dataset.tool));
  $('sheet').addEventListener('pointerdown', sheetPointerDown);
  // Found by the point: the first click of a double-click draws the boxes
  // anew (as selected), so the second lands on a new outline.
  $('sheet').addEventListener('dblclick', (e) => {
    const d = document.elementFromPoint(e.clientX, e.clientY);
    const el = d && d.closest('#boxes > div');
    const b = el && byId.get(Number(el.dataset.box));
    if (b && b.kind === 'text' && !b.locked && topOf(b) === b && tool === 'select') openEditor(b);
  });

  // The box panel.
  for (const el of document.querySelectorAll('[data-bound]'))
    el.addEventListener('change', () => setBound(el.dataset.bound, fromUnit(el.value)));
  $('frame').addEventListener('change', () => { const b = single(); if (b) edit('box.frame', { id: b.id, frame: parseInt($('frame').value, 10) || 0 }); });
  for (const el of document.querySelectorAll('[data-order]'))
    el.addEventListener('click', () => needSelection() && edit('box.order', { ids: ids(selection), where: el.dataset.order }));
  $('group').addEventListener('click', () => edit('box.group', { ids: ids(selection) }).then((r) => r && r.made && select(r.made, false)));
  $('ungroup').addEventListener('click', () => { const b = single(); if (b) edit('box.ungroup', { id: b.id }); });
  $('lock').addEventListener('click', () => {
    const s = needSelection();
    if (s) edit('box.lock', { ids: ids(selection), locked: s.every((b) => b.locked) ? 0 : 1 });
  });
  $('duplicate').addEventListener('click', () => needSelection() && edit('box.duplicate', { ids: ids(selection), dx: 10, dy: 10 })
    .then((r) => r && r.made && select(r.made, false)));
  $('delete').addEventListener('click', () => needSelection() && edit('box.delete', { ids: ids(selection) }));
  $('inset').addEventListener('change', () => { const b = single(); if (b) edit('box.text', { id: b.id, inset: round3(fromUnit($('inset').value)) }); });
  $('valign').addEventListener('change', () => { const b = single(); if (b) edit('box.text', { id: b.id, valign: $('valign').value }); });
  // The chooser lists the pictures of the allowed folders when it is opened.
  $('pictureChoice').addEventListener('focus', fillPictureChoice);
  $('pictureChoice').addEventListener('pointerdown', fillPictureChoice);
  $('pictureChoice').addEventListener('change', () => {
    const b = single();
    const path = $('pictureChoice').value;
    if (b && path) edit('picture.set', { id: b.id, path, fit: $('fit').value });
  });
  $('picturePath').addEventListener('change', () => { const b = single(); if (b) edit('picture.set', { id: b.id, path: $('picturePath').value.trim(), fit: $('fit').value }); });
  $('fit').addEventListener('change', () => { const b = single(); if (b) edit('picture.set', { id: b.id, fit: $('fit').value }); });
  $('picturePage').addEventListener('change', () => { const b = single(); if (b) edit('picture.set', { id: b.id, page: parseInt($('picturePage').value, 10) || 1 }); });
  $('pictureUpload').addEventListener('change', async (e) => {
    const b = single();
    const f = e.target.files[0];
    e.target.value = '';
    if (!b || !f) return;
    const path = await upload(f);
    // The new picture keeps the box's fit.
    if (path) edit('picture.set', { id: b.id, path, fit: $('fit').value });
  });

  // The text toolbar.
  $('font').addEventListener('change', () => textEdit('text.chars', { font: $('font').value }));
  $('size').addEventListener('change', () => textEdit('text.chars', { size: parseFloat($('size').value) }));
  $('colour').addEventListener('change', () => textEdit('text.chars', { colour: $('colour').value }));
  for (const el of document.querySelectorAll('[data-style]')) {
    el.addEventListener('mousedown', (e) => e.preventDefault());  // the editor keeps its selection
    el.addEventListener('click', () => toggleStyle(Number(el.dataset.style)));
  }
  for (const el of document.querySelectorAll('[data-align]')) {
    el.addEventListener('mousedown', (e) => e.preventDefault());
    el.addEventListener('click', () => textEdit('text.para', { align: el.dataset.align }));
  }
  for (const el of document.querySelectorAll('[data-para]'))
    el.addEventListener('change', () => textEdit('text.para', { [el.dataset.para]: round3(fromUnit(el.value || 0)) }));
  $('tabs').addEventListener('change', () => textEdit('text.para', { tabs: tabsFromUnit($('tabs').value) }));
  $('charStyle').addEventListener('change', () => textEdit('text.sheet', { charStyle: $('charStyle').value }));
  $('paraStyle').addEventListener('change', () => textEdit('text.sheet', { paraStyle: $('paraStyle').value }));

  // Pages.
  $('page').addEventListener('change', () => { selection.clear(); if (editor) closeEditor(); loadLayout(); });
  $('prevPage').addEventListener('click', () => goPage(page() - 1));
  $('nextPage').addEventListener('click', () => goPage(page() + 1));
  $('pageAdd').addEventListener('click', () => edit('page.add', { after: page() }));
  $('pageDelete').addEventListener('click', () => {
    if (confirm(`Delete page ${page()} with its boxes?`)) edit('page.delete', { page: page() });
  });
  $('pageTo').addEventListener('change', () => {
    const to = parseInt($('pageTo').value, 10);
    if (to >= 1) edit('page.move', { from: page(), to });
    $('pageTo').value = '';
  });
  $('paper').addEventListener('change', () => {
    if (!$('paper').value) return;
    const [width, height] = $('paper').value.split('x');
    edit('layout.size', { width, height });
  });
  $('margins').addEventListener('change', setMargins);
  for (const id of ['pageW', 'pageH'])
    $(id).addEventListener('change', () => edit('layout.size', { width: round3(fromUnit($('pageW').value)), height: round3(fromUnit($('pageH').value)) }));
  $('artworkPath').addEventListener('change', () => { const p = $('artworkPath').value.trim(); if (p) edit('layout.artwork', { path: p }); });
  $('artworkUpload').addEventListener('change', async (e) => {
    const f = e.target.files[0];
    e.target.value = '';
    if (!f) return;
    const path = await upload(f);
    if (path) { $('artworkPath').value = path; edit('layout.artwork', { path }); }
  });

  document.addEventListener('keydown', onKey);
  window.addEventListener('beforeunload', (e) => {
    if ((layout && layout.dirty) || (editor && editor.area.value !== editor.base)) {
      e.preventDefault();
      e.returnValue = '';
    }
  });

  api('/api/fonts').then((r) => {
    fonts = (r.body && r.body.fonts) || [];
    fillSelect($('font'), fonts.map((f) => [f, f]));
  });
  api('/api/state').then((r) => { if (r.body && r.body.project) $('title').textContent = r.body.project; });
  loadLayout().then(() => { document.body.dataset.ready = '1'; });
}

init();
