// The panel's windows on the page: the layout choice (the window shown alone, or every open
// window on the screen), each window's frame on the screen with its title and a close button,
// the Windows menu listing every window with its key, and Shift+1 to Shift+9, which open and
// close windows 00 to 08 as the simulator's keys do.
import { $, post, setStatus } from './shared.js';
import { view, onLayout, loadLayout, setMode, windowKey } from './layout.js';

const framesEl = $('window-frames');

// A window's title: its [Window Titles] entry, else its ident, else its number.
export const windowTitle = (w) => w.title || w.ident || windowKey(w.number);

// Opens or closes a window; the panel carries on, the page loads the new layout.
export async function setWindowOpen(number, open) {
  try {
    await post('/api/window', { window: windowKey(number), open: open ? 1 : 0 });
    await loadLayout();
  } catch (e) { setStatus(e.message); }
}

// The frames of the windows on the screen, at the zoom, and on the screen layout the screen's
// edge with its size.
export function placeWindowFrames() {
  framesEl.replaceChildren();
  const placed = view.layout && view.layout.placed;
  if (!placed) return;
  if (view.mode === 'screen' && view.layout.screen) {
    const { width, height } = view.layout.screen;
    const edge = document.createElement('div');
    edge.className = 'screen-edge';
    Object.assign(edge.style, { width: width * view.scale + 'px', height: height * view.scale + 'px' });
    const size = document.createElement('span');
    size.textContent = 'screen ' + width + ' × ' + height;
    edge.appendChild(size);
    framesEl.appendChild(edge);
  }
  for (const w of placed) {
    const el = document.createElement('div');
    el.className = 'window-frame';
    el.dataset.window = windowKey(w.number);
    Object.assign(el.style, {
      left: w.x * view.scale + 'px', top: w.y * view.scale + 'px',
      width: w.w * view.scale + 'px', height: w.h * view.scale + 'px',
    });
    const bar = document.createElement('div');
    bar.className = 'window-title';
    const name = document.createElement('span');
    name.textContent = windowKey(w.number) + ' ' + windowTitle(w);
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'window-close';
    close.textContent = '×';
    close.title = 'Close ' + windowTitle(w) + (w.number < 9 ? ' (Shift+' + (w.number + 1) + ')' : '');
    close.setAttribute('aria-label', close.title);
    close.addEventListener('click', () => setWindowOpen(w.number, false));
    bar.append(name, close);
    el.appendChild(bar);
    framesEl.appendChild(el);
  }
}

// The Windows menu: every window, open or closed, with its key.
function showMenu() {
  const all = (view.server && view.server.windows) || [];
  $('windows-menu').hidden = all.length < 2;
  $('windows-list').replaceChildren(...all.map((w) => {
    const li = document.createElement('li');
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = w.open;
    box.dataset.window = windowKey(w.number);
    box.addEventListener('change', () => setWindowOpen(w.number, box.checked));
    const key = document.createElement('kbd');
    key.textContent = w.number < 9 ? 'Shift+' + (w.number + 1) : '';
    const text = [windowKey(w.number), windowTitle(w), w.visible ? '' : '(hidden)'].filter(Boolean).join(' ');
    label.append(box, ' ' + text + ' ', key);
    li.appendChild(label);
    return li;
  }));
}

onLayout(showMenu);

$('layout').addEventListener('change', () => setMode($('layout').value));

// ---- the screen's size -------------------------------------------------------------------
// The screen the windows are placed on: the panel's own (as wide as the widest window, three
// quarters as tall), one of the era's sizes or another WxH; the server places the windows on it.

let panelScreen = null; // the panel's own screen, {width, height}

onLayout(() => {
  const windows = (view.server && view.server.windows) || [];
  $('screen-choice').hidden = view.mode !== 'screen' || windows.length === 0;
  if (!view.screen && view.server && view.server.screen) panelScreen = view.server.screen;
  if (panelScreen) $('screen-size').options[0].textContent = panelScreen.width + ' × ' + panelScreen.height + " (panel's)";
});

// A size the server refuses leaves the screen as it was; the field typed into says why.
async function chooseScreen(size) {
  const before = view.screen;
  const field = $('screen-custom');
  view.screen = size;
  try {
    await loadLayout();
    field.classList.remove('bad');
    field.title = '';
  } catch (e) {
    view.screen = before;
    setStatus(e.message);
    field.classList.add('bad');
    field.title = e.message;
  }
}

$('screen-size').addEventListener('change', () => {
  const choice = $('screen-size').value;
  $('screen-custom').hidden = choice !== 'custom';
  if (choice === 'custom') {
    $('screen-custom').value = view.screen;
    $('screen-custom').focus();
  } else {
    chooseScreen(choice);
  }
});
$('screen-custom').addEventListener('change', () => {
  const text = $('screen-custom').value.trim();
  if (text) chooseScreen(text);
});

// Shift+1 … Shift+9: open or close window 00 … 08 (by the key's place, whatever the keyboard
// types with Shift there). Not while typing into a field.
document.addEventListener('keydown', (ev) => {
  if (!ev.shiftKey || ev.ctrlKey || ev.altKey || ev.metaKey || ev.repeat) return;
  const m = /^Digit([1-9])$/.exec(ev.code);
  if (!m || (ev.target instanceof Element && ev.target.closest('input, textarea, select'))) return;
  const w = ((view.server && view.server.windows) || []).find((x) => x.number === Number(m[1]) - 1);
  if (!w) return;
  ev.preventDefault();
  setWindowOpen(w.number, !w.open);
});
