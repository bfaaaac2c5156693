// Where the panel comes from (its panel.cfg, the window shown, the faults its reader reported),
// and Record: the page's actions written by the server as a scenario script, offered for
// download when the recording stops.
import { $, post, setStatus } from './shared.js';
import { loadLayout, onLayout } from './layout.js';

const button = $('record');
const startTitle = button.title;
let recording = false;

function showRecording(on) {
  recording = on;
  button.textContent = on ? 'Stop' : 'Record';
  button.classList.toggle('recording', on);
  button.title = on ? 'Stop recording and download the script (recording.scn)' : startTitle;
}

async function showPanelInfo() {
  try {
    const info = await (await fetch('/api/panel', { cache: 'no-store' })).json();
    const w = info.window;
    $('panel-file').textContent = info.file + (info.default ? ' (the bench\'s own panel)' : '') + (w
      ? ', window ' + String(w.number).padStart(2, '0') + (w.title ? ' ' + w.title : '') + (w.ident ? ' (' + w.ident + ')' : '')
      : '');
    // What `gaugebench check` says of this window: faults, then warnings, each with its line.
    // The server lists the first few hundred and counts the rest.
    const findings = info.findings || info.problems.map((text) => ({ level: 'fault', text }));
    const more = (info.findings ? info.more_findings : info.more_problems) || 0;
    const faults = $('load-faults');
    const count = (n, what) => n + ' ' + what + (n === 1 ? '' : 's');
    const items = findings.map((f) => {
      const li = document.createElement('li');
      li.textContent = f.text;
      if (f.level === 'warning') li.className = 'warning';
      return li;
    });
    if (more) {
      const li = document.createElement('li');
      li.textContent = 'and ' + count(more, 'more finding') + ' (gaugebench check lists them all)';
      items.push(li);
    }
    faults.replaceChildren(...items);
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
