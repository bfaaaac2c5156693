// Where the panel comes from (its panel.cfg, the window shown, the faults its reader reported),
// and Record: the page's actions written by the server as a scenario script, offered for
// download when the recording stops.
import { $, post, setStatus } from './shared.js';
import { view, loadLayout, onLayout, windowKey } from './layout.js';

const button = $('record');
const startTitle = button.title;
let recording = false;

function showRecording(on) {
  recording = on;
  button.textContent = on ? 'Stop' : 'Record';
  button.classList.toggle('recording', on);
  button.title = on ? 'Stop recording and download the script (recording.scn)' : startTitle;
}

// What `gaugebench check` says of every window, shown or not, in line order and grouped by
// window: the file's own findings first, then each window's under its number and title.
function showFindings(findings, more) {
  const windows = (view.server && view.server.windows) || [];
  const groups = new Map(); // window number (null: the file as a whole) → findings
  for (const f of findings) {
    const w = f.window === undefined ? null : f.window;
    if (!groups.has(w)) groups.set(w, []);
    groups.get(w).push(f);
  }
  const order = [...groups.keys()].sort((a, b) => (a === null ? -1 : b === null ? 1 : a - b));
  $('load-faults').replaceChildren(...order.map((number) => {
    const group = document.createElement('div');
    group.className = 'finding-group';
    if (number !== null) {
      const w = windows.find((x) => x.number === number);
      group.dataset.window = windowKey(number);
      const heading = document.createElement('h3');
      heading.textContent = 'window ' + windowKey(number) + (w && (w.title || w.ident) ? ' ' + (w.title || w.ident) : '') +
        (w && w.shown ? ' (shown)' : w && !w.open ? ' (closed)' : '');
      group.appendChild(heading);
    }
    const ul = document.createElement('ul');
    ul.append(...groups.get(number).map((f) => {
      const li = document.createElement('li');
      li.textContent = f.text;
      if (f.level === 'warning') li.className = 'warning';
      return li;
    }));
    group.appendChild(ul);
    return group;
  }));
  if (more) {
    const note = document.createElement('p');
    note.textContent = 'and ' + more + ' more finding' + (more === 1 ? '' : 's') + ' (gaugebench check lists them all)';
    $('load-faults').appendChild(note);
  }
}

async function showPanelInfo() {
  try {
    const info = await (await fetch('/api/panel', { cache: 'no-store' })).json();
    const w = info.window;
    $('panel-file').textContent = info.file + (info.default ? ' (the bench\'s own panel)' : '') + (w
      ? ', window ' + windowKey(w.number) + (w.title ? ' ' + w.title : '') + (w.ident ? ' (' + w.ident + ')' : '')
      : '');
    // What `gaugebench check` says of every window, grouped by window. The server lists the
    // first few hundred and counts the rest.
    const findings = info.findings || info.problems.map((text) => ({ level: 'fault', text }));
    const more = (info.findings ? info.more_findings : info.more_problems) || 0;
    showFindings(findings, more);
    const count = (n, what) => n + ' ' + what + (n === 1 ? '' : 's');
    const nFaults = findings.filter((f) => f.level !== 'warning').length;
    const nWarnings = findings.length - nFaults;
    $('load-faults-box').hidden = findings.length === 0;
    $('load-faults-count').textContent = [nFaults ? count(nFaults, 'load fault') : '',
      nWarnings ? count(nWarnings, 'warning') : '', more ? more + ' more' : ''].filter(Boolean).join(', ');
    button.disabled = !info.recordable && !info.recording;
    if (!info.recordable) button.title = info.unrecordable || 'this panel cannot be recorded';
    showRecording(info.recording);
  } catch (err) {
    setStatus(err.message);
  }
}

button.addEventListener('click', async () => {
  try {
    if (!recording) {
      await post('/api/record', { on: 1 });
      showRecording(true);
      await loadLayout(); // the panel was loaded afresh
      setStatus('recording from a freshly loaded panel');
    } else {
      // A recording the server ended by itself (an action a scenario cannot say) is offered
      // all the same; its last line says why it ended.
      const done = await post('/api/record', { on: 0 }).catch((err) => {
        if (!/not recording/.test(err.message)) throw err;
        return null;
      });
      showRecording(false);
      $('recording-link').hidden = false;
      $('recording-link').click(); // the download
      setStatus(done ? 'recorded ' + done.lines + ' lines' : 'the recording had ended by itself: see its last line');
    }
  } catch (err) {
    setStatus(err.message);
    showPanelInfo();
  }
});

onLayout(showPanelInfo);
