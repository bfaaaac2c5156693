// The edit mode's palette: the modules of the search path with their gauges; a gauge dragged onto
// a window is added there (the server makes it the window's next gaugeNN), at its own size.
import { $ } from './shared.js';
import { view } from './layout.js';
import { model, frameAt, toDesign, pagePoint } from './edit_shared.js';

const panelEl = $('panel');

let palette = null; // the modules, as fetched when edit mode was last entered
let page = null; // edit.js's change and selectItem

export function initPalette(hooks) { page = hooks; }

export async function loadPalette() {
  const list = $('palette-list');
  list.textContent = 'reading the modules…';
  try {
    const res = await fetch('/api/modules', { cache: 'no-store' });
    if (!res.ok) throw new Error('modules: ' + res.status + ' ' + (await res.text()).trim());
    palette = await res.json();
  } catch (err) {
    list.textContent = err.message;
    return;
  }
  list.replaceChildren(...palette.modules.map((m) => {
    const box = document.createElement('details');
    box.open = true;
    const summary = document.createElement('summary');
    summary.textContent = m.name;
    summary.title = m.file;
    box.appendChild(summary);
    if (m.fault) {
      const p = document.createElement('p');
      p.className = 'error';
      p.textContent = m.fault;
      box.appendChild(p);
    }
    const ul = document.createElement('ul');
    ul.append(...m.gauges.map((g) => {
      const li = document.createElement('li');
      li.className = 'palette-gauge';
      li.dataset.module = m.name;
      li.dataset.gauge = g.name;
      li.title = 'Drag onto a window to add ' + m.name + '!' + g.name;
      li.append(g.name + ' ');
      const size = document.createElement('span');
      size.className = 'dim';
      size.textContent = g.width + ' × ' + g.height;
      li.appendChild(size);
      li.addEventListener('pointerdown', (ev) => startAdd(ev, m, g));
      return li;
    }));
    box.appendChild(ul);
    return box;
  }));
  $('palette-folders').textContent = 'Modules found in ' + palette.folders.join(', ') + '.';
}

// A gauge dragged from the palette: an outline of its size follows the pointer; let go over a
// window, it is added there, centred on the pointer and snapped like a moved gauge.
function startAdd(ev, m, g) {
  if (ev.button !== 0) return;
  ev.preventDefault();
  const li = ev.currentTarget;
  li.setPointerCapture(ev.pointerId);
  const ghost = document.createElement('div');
  ghost.className = 'palette-ghost';
  document.body.appendChild(ghost);
  const w = Math.max(1, g.width), h = Math.max(1, g.height);
  let target = null; // {frame, box} where it would go
  const follow = (e) => {
    const p = pagePoint(e);
    const f = frameAt(p.x, p.y);
    target = null;
    if (f) {
      const d = toDesign(f, p.x, p.y);
      const start = { x: Math.round(d.x - w / 2), y: Math.round(d.y - h / 2), w, h };
      target = { frame: f, box: model.dropBox(f, start, !e.altKey) };
    }
    const s = view.scale;
    const fx = f ? f.fx : 1, fy = f ? f.fy : 1;
    Object.assign(ghost.style, { width: w * fx * s + 'px', height: h * fy * s + 'px' });
    if (target) {
      const r = panelEl.getBoundingClientRect();
      ghost.style.left = r.left + (f.x + target.box.x * fx) * s + 'px';
      ghost.style.top = r.top + (f.y + target.box.y * fy) * s + 'px';
    } else {
      ghost.style.left = e.clientX - w * s / 2 + 'px';
      ghost.style.top = e.clientY - h * s / 2 + 'px';
    }
    ghost.classList.toggle('outside', !target);
  };
  const end = (e) => {
    li.removeEventListener('pointermove', follow);
    li.removeEventListener('pointerup', end);
    li.removeEventListener('pointercancel', end);
    ghost.remove();
    if (e.type !== 'pointerup' || !target) return;
    const { frame, box: b } = target;
    let id = null;
    page.change(() => { id = model.add(frame.number, m.name, g.name, b); });
    page.selectItem(id);
  };
  follow(ev);
  li.addEventListener('pointermove', follow);
  li.addEventListener('pointerup', end);
  li.addEventListener('pointercancel', end);
}
