// The chart of the charted readings (engine speed, temperatures, bus voltage) over the last
// minutes, drawn by uPlot on a canvas. The server keeps the history (a sample per second of
// updates), so a page opened late shows the minutes before it too.
import uPlot from './vendor/uPlot.esm.js';

const most = 600; // samples shown: ten minutes
let plot = null;
let lastSample = 0;
let columns = null; // [times, series 1, series 2, ...]

const colours = ['#4fc3f7', '#ff8a65', '#ffd54f', '#81c784', '#ce93d8'];

function scaleOf(unit) { return unit === '°C' ? 'degrees' : unit; }

function makePlot(series) {
  const box = document.getElementById('chart');
  const units = [...new Set(series.map((s) => s.unit))];
  const axisColour = '#8c9096';
  const opts = {
    width: Math.max(300, box.clientWidth),
    height: 220,
    cursor: { drag: { x: false, y: false } },
    legend: { live: true },
    scales: { x: { time: true } },
    series: [{}, ...series.map((s, i) => ({
      label: s.name + ' (' + s.unit + ')',
      scale: scaleOf(s.unit),
      stroke: colours[i % colours.length],
      width: 1.5,
      value: (u, v) => (v == null ? '—' : Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(1)),
    }))],
    axes: [
      {
        stroke: axisColour, grid: { stroke: '#33373c' }, ticks: { stroke: '#33373c' },
        // Whole seconds of the wall clock, as HH:MM:SS.
        incrs: [1, 5, 10, 15, 30, 60, 120, 300, 600],
        space: 70,
        values: (u, splits) => splits.map((t) => new Date(t * 1000).toLocaleTimeString([], { hour12: false })),
      },
      ...units.map((unit, i) => ({
        scale: scaleOf(unit),
        label: unit,
        side: i === 0 ? 3 : 1,
        stroke: axisColour,
        grid: { show: i === 0, stroke: '#33373c' },
        ticks: { stroke: '#33373c' },
      })),
    ],
  };
  columns = [[], ...series.map(() => [])];
  plot = new uPlot(opts, columns, box);
  globalThis.pageChart = plot; // for tests and tools
  window.addEventListener('resize', () => plot.setSize({ width: Math.max(300, box.clientWidth), height: 220 }));
}

// Fetches the samples after the last one shown and redraws. Throws when the server does not
// answer, so the caller can tell a lost connection.
export async function updateChart() {
  const res = await fetch('/api/history?after=' + lastSample, { cache: 'no-store', signal: AbortSignal.timeout(5000) });
  if (!res.ok) throw new Error('history: ' + res.status);
  const history = await res.json();
  if (!plot) makePlot(history.series);
  const samples = history.samples;
  for (const s of samples) {
    columns[0].push(s.t);
    s.values.forEach((v, i) => columns[i + 1] && columns[i + 1].push(v));
    lastSample = s.n;
  }
  if (columns[0].length > most) for (const c of columns) c.splice(0, c.length - most);
  if (samples.length) plot.setData(columns);
}

// After a lost connection the server may be a new one, counting its samples from 1 again: the
// chart starts over from the whole history the server has.
export function restartChart() {
  lastSample = 0;
  if (columns) for (const c of columns) c.length = 0;
}
