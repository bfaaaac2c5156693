// A bounded load test of `gaugebench serve` from a second process on loopback: 20 000 requests
// over a few keep-alive connections, a third of them bad in every way the server refuses (wrong
// method, unknown or repeated parameter, a switch that is not 1 or 0, a token not held, no or an
// empty Host, another origin, a POST without a length, a body announced past the limit, control
// characters), while 64 idle keep-alive connections and 64 requests that stall after their first
// line are held open the whole time (reopened as the server closes them).
//
// Passes when every good request got its 2xx, every bad one its 4xx, requests on fresh
// connections did not as a rule wait anywhere near as long as the server's idle timeouts (which
// would mean they queued behind the held connections), the server's resident memory stayed
// flat, and SIGTERM ended the server with "stopped" and status 0.
//
// Memory: sampled every 500 requests after a warm-up, each sample at a quiet moment (the
// workers wait until no request of theirs is in flight), the ceiling of the second half (its
// 90th percentile) may not exceed that of the first half by more than an allowance. Sampled
// amid the requests, a sample swung by several MiB with the snapshots being drawn and encoded at
// that moment, more the busier the machine (requests take longer, so more of them overlap), and
// two ceilings of such samples differed by more than the allowance with no leak at all. At a
// quiet moment what is left is what the server keeps: its state, and what the allocator kept
// from the busiest moment so far, which is bounded by the most requests in flight at once, not
// by how many were made. A leak keeps raising the ceiling: a KiB per request is 9 MiB between
// the two ceilings, past the allowance.
//
//   node tests/load/serve_load.mjs [REQUESTS]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const benchCommand = process.env.GAUGEBENCH || path.resolve(here, '../../scripts/gaugebench');
const total = Number(process.argv[2] || 20000);
const connections = 8;
const held = 64; // idle keep-alive connections, and as many stalled requests
const warmup = Math.min(2000, Math.floor(total / 10));
// The server has 192 worker threads; each touches its stack the first time it runs one of the
// deeper handlers, so the ceiling settles a little later than with a handful of threads.
const allowedGrowthKiB = 8 * 1024;
const sampleEvery = 500;
const probeEvery = 250;
// The server closes idle and stalled connections after 3 s: a server that queued new
// connections behind the held ones would keep most of them waiting for a good part of that. A
// single slow answer on a busy machine is no stall, so the median is what counts.
const stallMs = 1000;

function fail(message) {
  console.error('serve_load: ' + message);
  process.exitCode = 1;
}

const server = spawn(benchCommand, ['serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
let serverOut = '';
const serverExit = new Promise((resolve) => server.on('exit', (code, signal) => resolve({ code, signal })));
const base = await new Promise((resolve, reject) => {
  server.stdout.on('data', (d) => {
    serverOut += d;
    const m = /open (http:\/\/127\.0\.0\.1:(\d+))\//.exec(serverOut);
    if (m) resolve({ host: '127.0.0.1', port: Number(m[2]) });
  });
  server.on('exit', (code) => reject(new Error('server exited with ' + code)));
});
const hostHeader = `${base.host}:${base.port}`;

function rssKiB() {
  const status = fs.readFileSync(`/proc/${server.pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

// ---- connections held open throughout ------------------------------------------------------

let holding = true;
const heldSockets = new Set();
let reopened = 0;
function hold(kind) {
  if (!holding) return;
  const socket = net.connect(base.port, base.host, () => {
    if (kind === 'idle') {
      socket.write(`GET /api/readings HTTP/1.1\r\nHost: ${hostHeader}\r\n\r\n`);
    } else {
      socket.write(`POST /api/step HTTP/1.1\r\nHost: ${hostHeader}\r\n`);
    }
  });
  heldSockets.add(socket);
  socket.on('data', () => {});
  socket.on('error', () => {});
  socket.on('close', () => {
    heldSockets.delete(socket);
    if (holding) {
      ++reopened;
      hold(kind);
    }
  });
}
for (let i = 0; i < held; ++i) {
  hold('idle');
  hold('stalled');
}

// ---- the request mix ------------------------------------------------------------------------

function getJson(p) {
  return new Promise((resolve) => {
    http.get({ ...base, path: p }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve(JSON.parse(body)));
    });
  });
}
const gauge = (await getJson('/api/layout')).gauges[0];
// A token the mix never sets by hand, so releasing it is always refused.
const unheld = (await getJson('/api/tokens')).find((t) => t.id !== 415).id;
const name = encodeURIComponent(gauge.name);
const shouting = encodeURIComponent(gauge.name.toUpperCase());

// Each entry: method, path, expected status, and a body, headers, or (raw) the bytes after the
// request line, sent on a connection of their own.
const good = [
  ['GET', '/', 200],
  ['GET', '/app.js', 200],
  ['GET', '/api/layout', 200],
  ['GET', '/api/state', 200],
  ['GET', '/api/state?after=1000000', 200],
  ['GET', '/api/tokens', 200],
  ['GET', '/api/snapshot?scale=1', 200],
  ['POST', '/api/token?id=415&value=700', 200],
  ['POST', `/api/mouse?gauge=${name}&x=1&y=1&action=click`, 200],
  ['POST', `/api/mouse?gauge=${shouting}&x=1&y=1&action=click`, 200],
];
const bad = [
  ['POST', `/api/mouse?gauge=${name}&x=${gauge.own_w}&y=1&action=held`, 400],
  ['POST', '/api/mouse?gauge=NoSuchGauge&x=1&y=1&action=click', 404],
  ['POST', '/api/mouse?gauge=%1b%5b2J%0d%0a&x=1&y=1&action=click', 404],
  ['POST', '/api/token?id=415&value=12abc', 400],
  ['POST', `/api/token?id=${unheld}&release=1`, 409],
  ['POST', '/api/step?n=100', 400],
  ['GET', '/api/state?after=1&after=2', 400],
  ['POST', '/api/pause?on=true', 400],
  ['POST', '/api/layout', 405],
  ['DELETE', '/api/token?id=415', 405],
  ['GET', '/no/such/path', 404],
  ['POST', '/api/token?id=415&value=1', 413, { body: 'x'.repeat(4096) }],
  ['GET', '/api/layout', 403, { headers: { Origin: 'http://evil.example' } }],
  ['GET', '/api/layout', 400, { raw: '\r\n' }],
  ['GET', '/api/layout', 400, { raw: 'Host: \r\n\r\n' }],
  ['GET', '/api/layout', 403, { raw: 'Host: evil.example\r\n\r\n' }],
  ['POST', '/api/step', 411, { raw: `Host: ${hostHeader}\r\n\r\n` }],
  ['POST', '/api/step', 411, { raw: `Host: ${hostHeader}\r\nTransfer-Encoding: chunked\r\n\r\n` }],
  ['POST', '/api/step', 413, { raw: `Host: ${hostHeader}\r\nContent-Length: 99999999999\r\n\r\n` }],
  ['GET', '/api/layout', 400, { raw: `Host: ${hostHeader}\r\nContent-Length: 5\r\n\r\n` }],
];
// Two good requests for each bad one.
const mix = [];
for (let i = 0; i < Math.max(good.length, bad.length) * 2; ++i) {
  mix.push(good[(2 * i) % good.length], good[(2 * i + 1) % good.length], bad[i % bad.length]);
}

const agent = new http.Agent({ keepAlive: true, maxSockets: connections });
function request([method, p, expected, extra = {}]) {
  if (extra.raw !== undefined) return rawRequest(method, p, expected, extra.raw);
  return new Promise((resolve) => {
    const req = http.request({ ...base, method, path: p, agent, headers: extra.headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode === expected ? null : `${method} ${p}: ${res.statusCode}, expected ${expected}`));
    });
    req.on('error', (e) => resolve(`${method} ${p}: ${e.message}`));
    req.end(extra.body);
  });
}

// A request on a connection of its own, written byte for byte; its status line is all we read.
function rawRequest(method, p, expected, rest) {
  return new Promise((resolve) => {
    let answer = '';
    const what = `${method} ${p} ${JSON.stringify(rest)}`;
    const socket = net.connect(base.port, base.host, () => socket.write(`${method} ${p} HTTP/1.1\r\n${rest}`));
    socket.setTimeout(10_000, () => socket.destroy(new Error('no answer')));
    socket.on('data', (d) => {
      answer += d;
      const m = /^HTTP\/1\.1 (\d{3})/.exec(answer);
      if (m) {
        socket.destroy();
        resolve(Number(m[1]) === expected ? null : `${what}: ${m[1]}, expected ${expected}`);
      }
    });
    socket.on('error', (e) => resolve(`${what}: ${e.message}`));
    socket.on('close', () => resolve(`${what}: closed without an answer`));
  });
}

// A request on a new connection while the held ones are open: how long until its answer.
function probe() {
  const started = process.hrtime.bigint();
  return new Promise((resolve) => {
    http.get({ ...base, path: '/api/layout', agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve({ ms: Number(process.hrtime.bigint() - started) / 1e6, status: res.statusCode }));
    }).on('error', (e) => resolve({ ms: Infinity, status: e.message }));
  });
}

let next = 0, done = 0, failed = 0;
const samples = [];
// The quiet moment for a sample: set, the workers stop before their next request; the last of
// them to stop (or to finish) takes the sample and lets them go on.
let gate = null;
let parked = 0, finished = 0;
function sampleWhenQuiet() {
  if (!gate || parked + finished < connections) return;
  samples.push(rssKiB());
  const open = gate.open;
  gate = null;
  parked = 0;
  open();
}
async function park() {
  const { promise } = gate;
  ++parked;
  sampleWhenQuiet();
  await promise;
}
const probes = [];
const errors = new Map();
const started = Date.now();
async function worker() {
  while (next < total) {
    if (gate) {
      await park();
      continue;
    }
    const i = next++;
    const error = await request(mix[i % mix.length]);
    if (error) {
      ++failed;
      errors.set(error, (errors.get(error) || 0) + 1);
    }
    ++done;
    if (done > warmup && done % sampleEvery === 0 && !gate) {
      let open;
      const promise = new Promise((resolve) => (open = resolve));
      gate = { promise, open };
    }
    if (done % probeEvery === 0) {
      const p = await probe();
      probes.push(p.ms);
      if (p.status !== 200) {
        ++failed;
        errors.set(`probe: ${p.status}`, (errors.get(`probe: ${p.status}`) || 0) + 1);
      }
    }
    if (done % 5000 === 0) console.log(`serve_load: ${done}/${total} requests, ${failed} failed, ${heldSockets.size} held, RSS ${rssKiB()} KiB`);
  }
  ++finished;
  sampleWhenQuiet();
}
await Promise.all(Array.from({ length: connections }, worker));
const seconds = (Date.now() - started) / 1000;
holding = false;
for (const s of heldSockets) s.destroy();
agent.destroy();

const mean = (xs) => xs.reduce((a, b) => a + b, 0) / Math.max(1, xs.length);
const half = Math.floor(samples.length / 2);
const early = mean(samples.slice(0, half)), late = mean(samples.slice(half));
const ceiling = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(0.9 * (xs.length - 1))];
const earlyPeak = ceiling(samples.slice(0, half)), latePeak = ceiling(samples.slice(half));
const sorted = [...probes].sort((a, b) => a - b);
const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
console.log(`serve_load: ${done} requests in ${seconds.toFixed(1)} s, ${failed} failed, ${held} idle and ${held} stalled ` +
  `connections held (${reopened} reopened after the server closed them)`);
console.log(`serve_load: new connection answered in ${at(0.5).toFixed(1)} ms median, ${at(0.99).toFixed(1)} ms at 99%, ` +
  `${sorted[sorted.length - 1].toFixed(1)} ms at most (${probes.length} probes)`);
console.log(`serve_load: RSS samples ${samples.join(' ')} KiB; mean ${early.toFixed(0)} KiB then ${late.toFixed(0)} KiB, ` +
  `ceiling (90th percentile) ${earlyPeak} KiB then ${latePeak} KiB`);
for (const [e, n] of errors) console.error(`  ${n} x ${e}`);
if (failed) fail(`${failed} requests failed`);
if (reopened < held) fail(`the server closed only ${reopened} held connections: idle ones are not timed out`);
if (!(at(0.5) <= stallMs)) fail(`new connections waited ${at(0.5).toFixed(0)} ms (median): stalled behind held connections`);
if (samples.length < 4) fail('too few requests to judge memory');
else if (latePeak - earlyPeak > allowedGrowthKiB) fail(`memory grew by ${latePeak - earlyPeak} KiB`);

server.kill('SIGTERM');
const timer = setTimeout(() => server.kill('SIGKILL'), 30_000);
const exit = await serverExit;
clearTimeout(timer);
if (exit.code !== 0) fail(`server ended with ${exit.code ?? exit.signal} on SIGTERM, expected 0`);
if (!/stopped/.test(serverOut)) fail(`server did not say "stopped" on SIGTERM`);
