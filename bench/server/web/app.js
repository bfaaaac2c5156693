// The live panel page: shows the frames the bench renders, sends mouse actions to the gauges
// and shows and edits the panel's state. Plain ES modules, no build step.
import { $, view, post, setStatus } from './shared.js';
import { frameLoop, resetCanvas } from './frames.js';
import { applyScale } from './panel.js';
import { lastEvent, showReadings, showTokens, showEvents, showFailures, showFaults } from './side.js';

let paused = false;
async function pollState() {
  for (;;) {
    try {
      const asked = performance.now();
      const res = await fetch('/api/state?after=' + lastEvent, { cache: 'no-store' });
      const state = await res.json();
      paused = state.paused;
      $('pause').textContent = paused ? 'Run' : 'Pause';
      showReadings(state.readings);
      showTokens(state.tokens);
      showEvents(state);
      showFailures(state, asked);
      showFaults(state.faults || []);
      setStatus((paused ? 'paused' : 'running') + ', update ' + state.tick);
    } catch (err) {
      setStatus('connection lost, retrying');
    }
    await new Promise((r) => setTimeout(r, 250));
  }
}

$('pause').addEventListener('click', () => post('/api/pause', { on: paused ? 0 : 1 }).catch((e) => setStatus(e.message)));
$('step').addEventListener('click', () => post('/api/step', {}).catch((e) => setStatus(e.message)));
$('reset').addEventListener('click', async () => {
  try {
    await post('/api/reset', {});
    await loadLayout();
  } catch (e) { setStatus(e.message); }
});
$('window').addEventListener('change', async () => {
  try {
    await post('/api/window', { window: $('window').value });
    await loadLayout();
  } catch (e) { setStatus(e.message); }
});
$('scale').addEventListener('change', applyScale);
$('show-areas').addEventListener('change', () => { $('areas').hidden = !$('show-areas').checked; });
window.addEventListener('resize', applyScale);

async function loadLayout() {
  view.layout = await (await fetch('/api/layout')).json();
  resetCanvas(view.layout.width, view.layout.height);
  applyScale();
}

// The panel.cfg's windows, offered when there is more than one.
async function loadWindows() {
  const windows = await (await fetch('/api/windows')).json();
  const select = $('window');
  select.replaceChildren(...windows.map((w) => {
    const nn = String(w.number).padStart(2, '0');
    const option = new Option([nn, w.title || w.ident, w.visible ? '' : '(hidden)']
      .filter(Boolean).join(' '), nn, false, w.shown);
    return option;
  }));
  $('window-choice').hidden = windows.length < 2;
}

loadLayout().then(() => { frameLoop(); pollState(); loadWindows(); });
