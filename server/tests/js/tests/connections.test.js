// The connection cap and running out of descriptors, on server processes of
// their own (the shared backend keeps its settings).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import net from 'node:net';
import WebSocket from 'ws';
import { key, waitFor, sleep } from './helpers.js';
import { spawnServer, probe } from './spawn-server.js';

function openSocket(url) {
  const ws = new WebSocket(`${url.replace(/^http/, 'ws')}/realtime/v1/websocket?apikey=${key}&vsn=2.0.0`);
  return new Promise((resolve) => {
    ws.on('open', () => resolve({ ws, open: true }));
    ws.on('error', () => resolve({ ws, open: false }));
    ws.on('close', () => resolve({ ws, open: false }));
  });
}

const descriptors = (pid) => readdirSync(`/proc/${pid}/fd`).length;
const highestDescriptor = (pid) => Math.max(...readdirSync(`/proc/${pid}/fd`).map(Number));

describe('connections', () => {
  test('WebSockets hold places under the connection cap until they close', async () => {
    const server = await spawnServer({ args: ['--max-connections', '16'] });
    try {
      const sockets = [];
      for (let i = 0; i < 16; i++) sockets.push(await openSocket(server.url));
      assert.equal(sockets.filter((s) => s.open).length, 16);
      assert.equal((await openSocket(server.url)).open, false, 'a 17th socket is refused');
      assert.equal(await probe(server.url), 'closed', 'and so is a plain request');

      sockets.pop().ws.close();
      let again;
      for (let i = 0; i < 50 && !again?.open; i++) {
        await sleep(100);
        again = await openSocket(server.url);
      }
      assert.equal(again.open, true, 'a closed socket frees its place');
      sockets.push(again);
      for (const s of sockets) s.ws.close();
    } finally {
      await server.stop();
    }
  });

  test('out of descriptors, the server waits and then serves the connections that queued', async () => {
    const server = await spawnServer();
    try {
      // Room for four more above the highest descriptor, plus any gaps below it.
      const limit = highestDescriptor(server.pid) + 1 + 4;
      const free = limit - descriptors(server.pid);
      execFileSync('prlimit', ['--pid', String(server.pid), `--nofile=${limit}:${limit}`]);
      // Idle connections take the last descriptors; more wait in the listen queue.
      const held = [];
      for (let i = 0; i < free + 4; i++) {
        const s = net.connect({ host: '127.0.0.1', port: Number(new URL(server.url).port) });
        s.on('error', () => {});
        held.push(s);
      }
      await waitFor(() => descriptors(server.pid) >= limit, 5000, 'descriptors used up');
      let answered = false;
      const answer = probe(server.url).finally(() => { answered = true; });
      await sleep(1000);
      assert.equal(answered, false, 'no descriptor for it yet');
      assert.ok(descriptors(server.pid) <= limit);
      for (const s of held) s.destroy();
      assert.equal(await answer, 200, 'the queued request is answered once descriptors are free');
      assert.equal(await probe(server.url), 200);
    } finally {
      await server.stop();
    }
  });
});
