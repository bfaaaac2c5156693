// The panel's picture on the page's canvas, pushed by the server as it is drawn.
import { $, setStatus } from './shared.js';
import { view, onLayout, windowKey } from './layout.js';
import { stream as format, min_scale, max_scale } from './constants.js';

const canvas = $('frame');
const ctx = canvas.getContext('2d');

// ---- frames -------------------------------------------------------------------------------
// One long answer of /api/stream?scale=S carries every new picture of the panel, drawn by the
// server at S = zoom × devicePixelRatio, so the canvas's backing store has a pixel for each
// screen pixel (its CSS size stays the panel's size × zoom). Each message is the boxes of the
// picture that changed since the previous one (the first: all of it), in little-endian 32-bit
// words:
//   length, kind (a frame, only alive, or ended), seq, tick, width, height, count,
//   then count × { x, y, w, h, encoding (raw RGBA or PNG), bytes, pixels };
// an ended message (its window is no longer on the panel) has no boxes but the reason as text;
// the kinds, encodings and word counts in constants.js are the server's own.
// A message's boxes are drawn together, so the picture never tears; a page slower than the
// panel gets the newest picture when it is ready for one.

let zoom = 1;
let streaming = null; // {scale, controller} of the streams open now
const screenBackdrop = '#2b4258'; // the screen around and under the windows
const offScreen = '#0b0c0e'; // beyond the screen's edge, where a window reaches past it
const listBackdrop = '#1e2630'; // between the windows of the list
let drawn = 0; // frames drawn since the page loaded: data-frame, for tools and tests

// The scale frames are asked for at a zoom: rounded to hundredths, as the server keeps them.
function frameScale() {
  const s = zoom * (window.devicePixelRatio || 1);
  return Math.round(Math.min(max_scale, Math.max(min_scale, s)) * 100) / 100;
}

// Reads whole messages out of the stream's chunks.
class Messages {
  constructor() { this.buf = new Uint8Array(1 << 16); this.len = 0; }
  push(chunk) {
    if (this.len + chunk.length > this.buf.length) {
      const grown = new Uint8Array(Math.max(this.buf.length * 2, this.len + chunk.length));
      grown.set(this.buf.subarray(0, this.len));
      this.buf = grown;
    }
    this.buf.set(chunk, this.len);
    this.len += chunk.length;
  }
  // The next whole message (a copy the caller keeps), or null.
  next() {
    if (this.len < 4) return null;
    const view = new DataView(this.buf.buffer, 0, this.len);
    const size = view.getUint32(0, true);
    if (this.len < 4 + size) return null;
    const message = this.buf.slice(4, 4 + size);
    this.buf.copyWithin(0, 4 + size, this.len);
    this.len -= 4 + size;
    return message;
  }
}

// Where a stream's frames go: a canvas and what it shows now.
function target(canvas) {
  return { canvas, ctx: canvas.getContext('2d'), seq: 0, tick: 0, drawn: 0 };
}

const whole = target(canvas); // the window shown alone, or the screen the windows make

// On the screen each open window has a stream of its own, drawn into a canvas of its own; the
// screen canvas is those canvases placed over the backdrop in drawing order.
let windows = new Map(); // window number → target

function composite() {
  const layout = view.layout;
  if (!layout || !layout.placed || !streaming) return;
  const s = streaming.scale;
  const width = Math.round(layout.width * s), height = Math.round(layout.height * s);
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const screen = view.mode === 'screen' && layout.screen;
  ctx.fillStyle = screen ? offScreen : listBackdrop;
  ctx.fillRect(0, 0, width, height);
  if (screen) {
    ctx.fillStyle = screenBackdrop;
    ctx.fillRect(0, 0, Math.round(screen.width * s), Math.round(screen.height * s));
  }
  let tick = Infinity, seq = 0;
  for (const w of layout.placed) {
    const t = windows.get(w.number);
    if (!t || !t.drawn) return; // the screen shows once every window has a picture
    ctx.drawImage(t.canvas, Math.round(w.x * s), Math.round(w.y * s), Math.round(w.w * s), Math.round(w.h * s));
    tick = Math.min(tick, t.tick);
    seq = Math.max(seq, t.seq);
  }
  published(seq, layout.placed.length ? tick : 0);
}

// The canvas's data attributes after a picture: for tools and tests.
function published(seq, tick) {
  canvas.dataset.seq = String(seq);
  canvas.dataset.tick = String(tick);
  canvas.dataset.scale = String(streaming ? streaming.scale : '');
  if (!drawn) canvas.dataset.firstFrameMs = String(Math.round(performance.now())); // since navigation
  canvas.dataset.frame = String(++drawn);
}

// Draws a message's boxes; returns the reason of an ended stream, or null.
async function show(message, into) {
  const v = new DataView(message.buffer, message.byteOffset, message.byteLength);
  const word = (i) => v.getUint32(i * 4, true);
  if (word(0) === format.ended) {
    return new TextDecoder().decode(message.subarray((format.header_words - 1) * 4));
  }
  if (word(0) !== format.frame) return null; // alive, nothing new
  const seq = word(1), tick = word(2), width = word(3), height = word(4), count = word(5);
  const boxes = [];
  let at = (format.header_words - 1) * 4; // the length word is not part of the message
  for (let k = 0; k < count; ++k) {
    const [x, y, w, h, encoding, bytes] = [0, 1, 2, 3, 4, 5].map((i) => v.getUint32(at + i * 4, true));
    at += format.box_words * 4;
    const pixels = message.subarray(at, at + bytes);
    at += bytes;
    boxes.push(encoding === format.png
      ? { x, y, bitmap: await createImageBitmap(new Blob([pixels], { type: 'image/png' })) }
      : { x, y, image: new ImageData(new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, w * h * 4), w, h) });
  }
  // A new size (the first frame, another window or scale) clears the canvas; its first frame
  // covers all of it.
  if (into.canvas.width !== width || into.canvas.height !== height) {
    into.canvas.width = width;
    into.canvas.height = height;
  }
  for (const b of boxes) {
    if (b.image) into.ctx.putImageData(b.image, b.x, b.y);
    else { into.ctx.drawImage(b.bitmap, b.x, b.y); b.bitmap.close(); }
  }
  into.seq = seq;
  into.tick = tick;
  ++into.drawn;
  if (into === whole) published(seq, tick);
  else composite();
  return null;
}

// One stream: of the window shown (nn null) or of window nn ("NN").
async function stream(scale, nn, into, controller) {
  const query = '/api/stream?scale=' + scale + (nn === null ? '' : '&window=' + nn);
  const res = await fetch(query, { cache: 'no-store', signal: controller.signal });
  if (!res.ok) {
    const err = new Error('frames: ' + res.status + ' ' + (await res.text()).trim());
    err.refused = true;
    throw err;
  }
  const reader = res.body.getReader();
  const messages = new Messages();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) throw new Error('frame stream ended');
    messages.push(value);
    for (let m; (m = messages.next());) {
      const ended = await show(m, into);
      // Its window went in a reload: the page says so, and takes the new layout's streams.
      if (ended !== null) { setStatus(ended); return 'ended'; }
    }
    // A move to a screen of another pixel density changes devicePixelRatio, often without a
    // resize; a message comes at least every second, so the page follows within one.
    if (frameScale() !== scale) { restart(false); return; }
  }
}

// Keeps one stream open, opening it again when it breaks, until its controller is aborted.
async function keep(scale, nn, into, controller) {
  while (!controller.signal.aborted) {
    try {
      if (await stream(scale, nn, into, controller) === 'ended') return;
    } catch (err) {
      if (controller.signal.aborted) return;
      // A refusal (too many scales drawn at once, say) is shown as the server gave it.
      setStatus(err.refused ? err.message : 'connection lost, retrying');
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
}

// Opens the streams the layout needs at a scale: one of the window shown, or one for each
// window open on the screen.
function run(scale) {
  const controller = new AbortController();
  streaming = { scale, controller };
  const placed = view.layout && view.layout.placed;
  if (!placed) {
    windows = new Map();
    keep(scale, null, whole, controller);
    return;
  }
  windows = new Map(placed.map((w) => [w.number, target(document.createElement('canvas'))]));
  for (const w of placed) keep(scale, windowKey(w.number), windows.get(w.number), controller);
  composite(); // a screen without windows is the backdrop alone
}

// Opens the streams again when the scale they need changed (or when asked to start afresh).
function restart(force) {
  const scale = frameScale();
  if (streaming && streaming.scale === scale && !force) return;
  if (streaming) streaming.controller.abort();
  run(scale);
}

export function frameLoop() { restart(true); }

// The panel's zoom (CSS pixels per panel pixel) changed.
export function setZoom(z) {
  zoom = z;
  if (streaming) restart(false);
}

// A new layout: the next frame is a whole one.
onLayout(() => {
  if (streaming) restart(true);
});

// ---- snapshot -----------------------------------------------------------------------------
// The server draws the whole panel at the zoom chosen and offers it as a PNG download: on the
// screen layout the screen with every open window in place, else the window shown.
$('snapshot').addEventListener('click', () => {
  const a = document.createElement('a');
  const screen = view.mode === 'screen' && view.layout && view.layout.placed && view.layout.screen;
  a.href = '/api/snapshot?scale=' + Math.round(Math.min(max_scale, Math.max(min_scale, zoom)) * 100) / 100 +
    (screen ? '&screen=' + screen.width + 'x' + screen.height : '');
  a.download = '';
  document.body.appendChild(a);
  a.click();
  a.remove();
});
