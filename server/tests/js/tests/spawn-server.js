// Extra server processes next to the running backend, on the same database
// and with the same keys, for tests that need settings or a process of their own.
import { spawn } from 'node:child_process';
import { readFileSync, mkdtempSync, copyFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { root, key, sleep } from './helpers.js';

// One request on a connection of its own, closed after the answer, so the
// test never leaves an idle kept-alive connection behind. Resolves to the
// status, or to 'closed' when the server drops the connection.
export function probe(url, path = '/health', timeout = 20000) {
  return new Promise((resolve) => {
    const req = http.get(`${url}${path}`, { agent: false, timeout }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', (e) => resolve(e.message === 'timeout' ? 'timeout' : 'closed'));
  });
}

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The running server's own settings, read from its command line.
function runningArgs() {
  const pid = readFileSync(path.join(root, '.pennymoth-local/server.pid'), 'utf8').trim();
  const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
  return { bin: args[0], db: args[args.indexOf('--db') + 1], dataDir: args[args.indexOf('--data-dir') + 1] };
}

// `nofile`: the process's descriptor limit, set through the shell's ulimit.
export async function spawnServer({ args = [], nofile } = {}) {
  const running = runningArgs();
  const dataDir = mkdtempSync(path.join(tmpdir(), 'pm-server-'));
  copyFileSync(path.join(running.dataDir, 'secrets.json'), path.join(dataDir, 'secrets.json'));
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const argv = [running.bin, '--data-dir', dataDir, '--port', String(port), '--db', running.db, ...args];
  const quoted = argv.map((a) => `'${a.replace(/'/g, `'\\''`)}'`).join(' ');
  const child = spawn('/bin/sh', ['-c', `${nofile ? `ulimit -n ${nofile} && ` : ''}exec ${quoted}`], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const started = Date.now();
  for (;;) {
    if ((await probe(url, '/health', 2000)) === 200) break;
    if (Date.now() - started > 20000 || child.exitCode !== null) throw new Error(`the extra server did not start: ${log}`);
    await sleep(100);
  }
  const server = {
    url,
    pid: child.pid,
    log: () => log,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
    // The same account, signed in through this process.
    async signIn(u) {
      const c = createClient(url, key, {
        auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
        realtime: { transport: WebSocket },
        db: { retry: false },
      });
      const { data, error } = await c.auth.signInWithPassword({ email: u.email, password: 'correct horse' });
      if (error) throw error;
      return { ...u, c, token: data.session.access_token };
    },
  };
  return server;
}
