// The conflicts of a refused save: each edited gauge whose line was changed on disk since the
// edits were made, shown with the file's value and the page's, for the designer to keep either.
import { $ } from './shared.js';
import { windowKey, twoDigits } from './layout.js';
import { gaugeId } from './edit_model.js';
import { model, note } from './edit_shared.js';

// A refused save's conflicts still to settle: {disk (the version on disk), list: [conflict]}.
let conflicts = null;
let page = null; // edit.js's change and draw

export function initConflicts(hooks) { page = hooks; }

// The conflicts still to settle ([] when none).
export const conflictList = () => (conflicts ? conflicts.list : []);

// A refused save's conflicts ({disk, list}), or null once saved: shown.
export function setConflicts(c) {
  conflicts = c;
  showConflicts();
}

// The conflict of an item id, or null.
export const conflictFor = (id) => (conflicts ? conflicts.list.find((c) => gaugeId(c.window, c.gauge) === id) : null);

// A side's numbers as the page shows them: "x, y, w × h", or what became of the line.
function sideText(side, gone) {
  if (side.removed) return 'removed';
  if (side.x === undefined) return gone;
  return side.x + ', ' + side.y + (side.w !== undefined ? ', ' + side.w + (side.h !== undefined ? ' × ' + side.h : '') : '');
}

// Each conflict with both values, and a button for either: the file's drops the page's edit of
// that gauge, the page's keeps it. Once each is settled the edits stand on the version on disk.
function showConflicts() {
  const box = $('edit-conflicts');
  const list = conflicts ? conflicts.list : [];
  box.hidden = !list.length;
  box.replaceChildren(...list.map((c) => {
    const id = gaugeId(c.window, c.gauge);
    const row = document.createElement('div');
    row.className = 'edit-conflict';
    row.dataset.id = id;
    const what = document.createElement('span');
    what.textContent = 'window ' + windowKey(c.window) + ' gauge' + twoDigits(c.gauge) +
      ' changed on disk: file ' + sideText(c.disk, 'line removed') + (c.disk.line ? ' (line ' + c.disk.line + ')' : '') +
      ', yours ' + sideText(c.page, '?');
    what.title = 'on disk: ' + (c.disk.text || '(no such line)') + '\nwhen you edited it (line ' + c.page.line + '): ' + c.page.text;
    const theirs = document.createElement('button');
    theirs.type = 'button';
    theirs.className = 'keep-file';
    theirs.textContent = 'Keep the file\'s';
    theirs.addEventListener('click', () => settle(c, false));
    row.append(what, theirs);
    if (c.disk.line) {
      const mine = document.createElement('button');
      mine.type = 'button';
      mine.className = 'keep-mine';
      mine.textContent = 'Keep mine';
      mine.addEventListener('click', () => settle(c, true));
      row.appendChild(mine);
    }
    return row;
  }));
}

function settle(conflict, mine) {
  const id = gaugeId(conflict.window, conflict.gauge);
  const rest = conflicts.list.filter((c) => c !== conflict);
  const disk = conflicts.disk;
  page.change(() => {
    if (!mine) model.keepFile(id);
    // Every conflict settled: the edits left are made on the file as it is on disk.
    if (!rest.length) model.rebase(disk);
  });
  conflicts = rest.length ? { disk, list: rest } : null;
  showConflicts();
  page.draw();
  note(rest.length ? '' : 'settled: Save writes the edits into the file as it is on disk');
}

