// A bounded load test of `gaugebench serve` from a second process on loopback: 20 000 requests
// (page, layout, state, frames, mouse actions, token edits and refused requests) over a few
// keep-alive connections. Passes when every request got the status it should and the server's
// resident memory stayed flat: sampled every 500 requests after a warm-up, the highest sample of
// the second half may not exceed the highest of the first half by more than an allowance.
// (Single samples swing by several MiB as whole frames are encoded on up to eight connections
// at once, and the allocator keeps what the busiest moment needed, so the level climbs to a
// ceiling early on; averages then make that climb look like growth. A leak keeps raising the
// ceiling.)
//
//   node tests/load/serve_load.mjs [REQUESTS]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const benchCommand = process.env.GAUGEBENCH || path.resolve(here, '../../scripts/gaugebench');
const total = Number(process.argv[2] || 20000);
const connections = 8;
const warmup = Math.min(2000, Math.floor(total / 10));
const allowedGrowthKiB = 6 * 1024;
const sampleEvery = 500;

function fail(message) {
  console.error('serve_load: ' + message);
  process.exitCode = 1;
}

const server = spawn(benchCommand, ['serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
const base = await new Promise((resolve, reject) => {
  let out = '';
  server.stdout.on('data', (d) => {
    out += d;
    const m = /open (http:\/\/127\.0\.0\.1:(\d+))\//.exec(out);
    if (m) resolve({ host: '127.0.0.1', port: Number(m[2]) });
  });
  server.on('exit', (code) => reject(new Error('server exited with ' + code)));
});

function rssKiB() {
  const status = fs.readFileSync(`/proc/${server.pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

// Each entry: method, path, expected status.
const gauge = await new Promise((resolve) => {
  http.get({ ...base, path: '/api/layout' }, (res) => {
    let body = '';
    res.on('data', (d) => (body += d));
    res.on('end', () => resolve(JSON.parse(body).gauges[0]));
  });
});
const mix = [
  ['GET', '/', 200],
  ['GET', '/app.js', 200],
  ['GET', '/api/layout', 200],
  ['GET', '/api/state', 200],
  ['GET', '/api/state?after=1000000', 200],
  ['GET', '/api/tokens', 200],
  ['GET', '/api/frame?after=0', 200],
  ['POST', '/api/token?id=415&value=700', 200],
  ['POST', `/api/mouse?gauge=${encodeURIComponent(gauge.name)}&x=1&y=1&action=click`, 200],
  ['POST', `/api/mouse?gauge=${encodeURIComponent(gauge.name)}&x=${gauge.own_w}&y=1&action=held`, 400],
  ['POST', '/api/mouse?gauge=NoSuchGauge&x=1&y=1&action=click', 404],
  ['POST', '/api/token?id=415&value=12abc', 400],
  ['GET', '/no/such/path', 404],
  ['POST', '/api/token?id=415&value=1', 413, 'x'.repeat(4096)],
];

const agent = new http.Agent({ keepAlive: true, maxSockets: connections });
function request([method, p, expected, body]) {
  return new Promise((resolve) => {
    const req = http.request({ ...base, method, path: p, agent }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode === expected ? null : `${method} ${p}: ${res.statusCode}, expected ${expected}`));
    });
    req.on('error', (e) => resolve(`${method} ${p}: ${e.message}`));
    req.end(body);
  });
}

let next = 0, done = 0, failed = 0;
const samples = [];
const errors = new Map();
const started = Date.now();
async function worker() {
  while (next < total) {
    const i = next++;
    const error = await request(mix[i % mix.length]);
    if (error) {
      ++failed;
      errors.set(error, (errors.get(error) || 0) + 1);
    }
    if (++done > warmup && done % sampleEvery === 0) samples.push(rssKiB());
    if (done % 5000 === 0) console.log(`serve_load: ${done}/${total} requests, ${failed} failed, RSS ${rssKiB()} KiB`);
  }
}
await Promise.all(Array.from({ length: connections }, worker));
const seconds = (Date.now() - started) / 1000;
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / Math.max(1, xs.length);
const half = Math.floor(samples.length / 2);
const early = mean(samples.slice(0, half)), late = mean(samples.slice(half));
const earlyPeak = Math.max(...samples.slice(0, half)), latePeak = Math.max(...samples.slice(half));
console.log(`serve_load: ${done} requests in ${seconds.toFixed(1)} s, ${failed} failed; RSS samples ${samples.join(' ')} KiB; ` +
  `mean ${early.toFixed(0)} KiB then ${late.toFixed(0)} KiB, peak ${earlyPeak} KiB then ${latePeak} KiB`);
for (const [e, n] of errors) console.error(`  ${n} x ${e}`);
if (failed) fail(`${failed} requests failed`);
if (samples.length < 4) fail('too few requests to judge memory');
else if (latePeak - earlyPeak > allowedGrowthKiB) fail(`memory grew by ${latePeak - earlyPeak} KiB`);
agent.destroy();
server.kill('SIGTERM');
