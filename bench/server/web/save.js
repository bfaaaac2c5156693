// The edited panel.cfg as the server writes it: the selected gauge's line in it, shown in the bar,
// and the file saved over the panel's (POST /api/save, under serve --edit) or downloaded.
import { $ } from './shared.js';
import { loadLayout } from './layout.js';
import { model, editList, note } from './edit_shared.js';
import { conflictList, setConflicts } from './conflicts.js';

export let editable = false; // the server saves (serve --edit)
let page = null; // edit.js's selectedItem, draw and showTools

export function initSave(hooks) { page = hooks; }

export function setEditable(on) { editable = on; }

// The gauge lines of the panel.cfg as the edits will write it ({window, gauge, line, text}, in
// file order, as the server gives them: GET /api/edited?format=lines), fetched for the edit list
// they were asked for.
let edited = { list: null, lines: [], error: '' };
let lineTimer = 0;

// The lines fetched are of another panel.cfg now: fetched again when next shown.
export function forgetLines() { edited = { list: null, lines: [], error: '' }; }

// The selected gauge's line as the edits will write it, with its line number. An added gauge's
// line is among the last of its window's gauge lines (each is added after them, in order).
function selectedLine(it) {
  const lines = edited.lines.filter((l) => l.window === it.window);
  if (!it.added) return lines.find((l) => l.gauge === it.nn) || null;
  const mine = model.additionsIn(it.window);
  return lines[lines.length - mine.length + mine.indexOf(it.id)] || null;
}

export function showLine() {
  clearTimeout(lineTimer);
  const it = page.selectedItem();
  const el = $('design-line');
  if (!it) {
    el.textContent = '';
    el.hidden = true;
    return;
  }
  const list = editList();
  if (edited.list !== list) {
    // Asked for once the edits pause a moment: a drag changes them at every move.
    lineTimer = setTimeout(async () => {
      try {
        const res = await fetch('/api/edited?format=lines&' + editedQuery(list), { cache: 'no-store' });
        edited = res.ok ? { list, lines: (await res.json()).lines, error: '' }
          : { list, lines: [], error: (await res.text()).trim() };
      } catch (err) {
        edited = { list, lines: [], error: err.message };
      }
      showLine();
    }, 120);
    return;
  }
  const line = edited.error ? null : selectedLine(it);
  el.hidden = false;
  el.classList.toggle('changed', Boolean(it.changed || it.added));
  el.classList.toggle('error', Boolean(edited.error));
  const text = line ? line.text.trim() : '';
  el.textContent = edited.error || (line ? text + '   (line ' + line.line + ')' : '');
  el.dataset.line = text;
}

// ---- saving -----------------------------------------------------------------------------------

// The query of an edited or saved file: the edits and the version they were made on.
function editedQuery(list) {
  const params = { edits: list };
  const base = model.base;
  if (base) params.base = base;
  return new URLSearchParams(params);
}

export function download() {
  const a = document.createElement('a');
  a.href = '/api/edited?' + editedQuery(editList());
  a.download = 'panel.cfg';
  document.body.appendChild(a);
  a.click();
  a.remove();
}

// Saves the edits over the panel.cfg (serve --edit), or offers the edited file as a download. A
// refused save keeps the edits; a saved file is loaded again by the server, and the page takes
// its layout and starts a fresh edit list on the version saved. A save refused because gauges
// the edits change were changed on disk meanwhile lists them (showConflicts).
export async function save() {
  if (!editable) {
    download();
    note('saving needs gaugebench serve --edit: the edited panel.cfg was downloaded instead');
    return;
  }
  const list = editList();
  if (!list) return;
  if (conflictList().length) {
    note('keep the file\'s value or yours for each gauge changed on disk first', true);
    return;
  }
  try {
    const res = await fetch('/api/save?' + editedQuery(list), { method: 'POST' });
    const text = await res.text();
    let answer = null;
    try { answer = JSON.parse(text); } catch { /* a plain-text refusal */ }
    if (res.status === 409 && answer && answer.conflicts) {
      setConflicts({ disk: answer.disk_version, list: answer.conflicts });
      page.draw();
      note('not saved: ' + answer.conflicts.length + ' edited gauge' + (answer.conflicts.length > 1 ? 's were' : ' was') +
        ' changed on disk meanwhile', true);
      return;
    }
    if (!res.ok || !answer) throw new Error(text.trim() || res.statusText);
    model.saved(answer.panel_version);
    edited = { list: null, lines: [], error: '' };
    setConflicts(null);
    await loadLayout();
    const warnings = answer.warnings || [];
    note('saved ' + answer.file + (warnings.length ? ' — ' + warnings.join(' ') : ''), warnings.length > 0);
  } catch (err) {
    note('not saved: ' + err.message, true);
    page.showTools();
  }
}

