// Runs every integration test file one after another. The fault tests restart
// the server and the database, so they always come last; new files join
// without anyone editing a list.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';

const last = ['faults.test.js'];
const files = readdirSync(new URL('./tests/', import.meta.url))
  .filter((name) => name.endsWith('.test.js') && !last.includes(name))
  .sort()
  .concat(last)
  .map((name) => `tests/${name}`);
const result = spawnSync(
  process.execPath,
  ['--test', '--test-concurrency=1', '--test-timeout=180000', ...process.argv.slice(2), ...files],
  { stdio: 'inherit', cwd: new URL('.', import.meta.url) },
);
process.exit(result.status ?? 1);
