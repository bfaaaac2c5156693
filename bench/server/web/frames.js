// The panel's picture on the page's canvas.
import { $, setStatus } from './shared.js';

const canvas = $('frame');
const ctx = canvas.getContext('2d');

// ---- frames -------------------------------------------------------------------------------
// Each frame is fetched once it is newer than the one shown: the part of the panel that changed
// since (X-Rect: x,y,w,h), or all of it for a new page. It is decoded off screen and drawn in
// one piece at the next animation frame, so the picture never tears or blanks.

let frameSeq = 0; // the frame the canvas shows; 0 asks for a whole one
let canvasGeneration = 0; // counts canvas clears: a frame asked for before one is dropped

export async function frameLoop() {
  for (;;) {
    try {
      const generation = canvasGeneration;
      const res = await fetch('/api/frame?after=' + frameSeq, { cache: 'no-store' });
      if (res.status === 200 && generation !== canvasGeneration) {
        await res.arrayBuffer();
      } else if (res.status === 200) {
        const seq = Number(res.headers.get('X-Frame'));
        const [x, y] = (res.headers.get('X-Rect') || '0,0').split(',').map(Number);
        const bitmap = await createImageBitmap(await res.blob());
        await new Promise((done) => requestAnimationFrame(() => {
          ctx.drawImage(bitmap, x, y);
          bitmap.close();
          done();
        }));
        frameSeq = seq;
        canvas.dataset.frame = String(seq);
      } else if (res.status !== 204) {
        throw new Error('frame: ' + res.status);
      }
    } catch (err) {
      setStatus('connection lost, retrying');
      frameSeq = 0;
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
}

// A new layout: the canvas takes the panel's size (which clears it), and the next frame asked
// for is a whole one.
export function resetCanvas(width, height) {
  canvas.width = width;
  canvas.height = height;
  frameSeq = 0;
  ++canvasGeneration;
}
