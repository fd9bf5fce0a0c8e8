// `lumivane mcp` under hostile and careless input, driven by the MCP SDK's own client as an agent
// host drives it: a long load does not hold back other requests and can be cancelled; files that
// never end are refused; arguments of a wrong type are answered by their id; a query that would
// exhaust memory is refused under a memory limit; times and levels that cannot be read are
// refused instead of dropped; a loaded file of last week is found; the store goes however the
// tool ends, and is never made outside its private folder; a search over long messages is bounded.
//   node hostile.test.mjs <path of lumivane>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  chmodSync, closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, symlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { eventually, isRunning, sleep } from './support.mjs';

const [lumivane] = process.argv.slice(2);
assert.ok(lumivane, 'usage: hostile.test.mjs <lumivane>');

const uid = process.getuid();

/// A scratch home for one tool: its private temporary folder, caches and override folder.
function scratch() {
  const home = mkdtempSync(join(tmpdir(), 'lumivane-hostile-'));
  mkdirSync(join(home, 'overrides'));
  return {
    home,
    privateFolder: join(home, `lumivane-${uid}`),
    env: {
      ...process.env,
      TMPDIR: home,
      XDG_CACHE_HOME: join(home, 'cache'),
      LUMIVANE_TOOL_OVERRIDES: join(home, 'overrides'),
    },
  };
}

async function connect(env, { command = lumivane, args = ['mcp'], cwd } = {}) {
  const transport = new StdioClientTransport({ command, args, env, cwd, stderr: 'pipe' });
  let stderr = '';
  transport.stderr?.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'lumivane-hostile-peer', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport, stderr: () => stderr };
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

async function statusOf(client, tool, args = {}, options = {}) {
  const result = await client.callTool({ name: tool, arguments: args }, undefined, options);
  assert.equal(result.isError, false, `${tool}: ${result.content?.[0]?.text}`);
  return JSON.parse(textOf(result));
}

async function search(client, args) {
  const result = await client.callTool({ name: 'search_logs', arguments: args }, undefined, { timeout: 20000 });
  return { isError: result.isError, text: textOf(result) };
}

/// A logcat dump of `count` lines on the day `daysAgo` days before now (in this year).
function logcatDump(path, count, daysAgo = 0, message = (i) => `row ${i}`) {
  const day = new Date(Date.now() - daysAgo * 86400000);
  const mmdd = `${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
  const lines = [];
  for (let i = 0; i < count; i++) {
    const s = String(i % 60).padStart(2, '0');
    const ms = String(i % 1000).padStart(3, '0');
    lines.push(`${mmdd} 10:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${s}.${ms}  1234  5678 ${i % 10 === 0 ? 'E' : 'I'} Tag: ${message(i)}`);
  }
  writeFileSync(path, lines.join('\n') + '\n');
}

/// A log tool whose `show` writes one console record every 20 ms for ever, and notes its pid.
function endlessArchiveTool(dir) {
  const pidFile = join(dir, 'writer.pid');
  const record = '{"eventType":"logEvent","messageType":"Default","timestamp":"2024-05-01 19:34:56.000000+0000",' +
    '"eventMessage":"slow %d","processID":1}';
  writeFileSync(join(dir, 'overrides', 'lumivane-log'),
    `#!/bin/sh\necho $$ > "${pidFile}"\ni=0\nwhile :; do printf '${record}\\n' $i; i=$((i+1)); sleep 0.02; done\n`);
  chmodSync(join(dir, 'overrides', 'lumivane-log'), 0o755);
  mkdirSync(join(dir, 'endless.logarchive'));
  return { archive: join(dir, 'endless.logarchive'), pidFile };
}

test('a ping is answered at once during a long load, and a cancelled load stops and keeps its rows', async () => {
  const s = scratch();
  const { archive, pidFile } = endlessArchiveTool(s.home);
  const { client, stderr } = await connect(s.env);
  try {
    const abort = new AbortController();
    const loading = client.callTool({ name: 'load_file', arguments: { path: archive } }, undefined,
      { signal: abort.signal, timeout: 60000 });
    loading.catch(() => {});
    assert.ok(await eventually(async () => (await statusOf(client, 'capture_status')).retainedRows >= 5),
      'capture_status was not answered during the load');
    for (let i = 0; i < 5; i++) {
      const started = performance.now();
      await client.ping({ timeout: 5000 });
      const ms = performance.now() - started;
      assert.ok(ms < 500, `ping took ${ms.toFixed(0)} ms during the load`);
    }
    const found = await search(client, { query: 'slow' });
    assert.equal(found.isError, false, found.text);
    assert.ok(JSON.parse(found.text).matched >= 5);

    abort.abort('the agent changed its mind');
    await assert.rejects(loading);
    const writer = Number(readFileSync(pidFile, 'utf8'));
    assert.ok(await eventually(() => !isRunning(writer)), 'the archive\'s log tool still runs after the cancel');
    // Records the writer sent before it ended may still be in the pipe and are kept; wait until the
    // count settles, then a load that went on would add a record every 20 ms.
    let kept = -1;
    assert.ok(await eventually(async () => {
      const before = kept;
      kept = (await statusOf(client, 'capture_status')).retainedRows;
      await sleep(100);
      return before === kept;
    }), 'the row count never settled after the cancel');
    assert.ok(kept >= 5);
    await sleep(300);
    assert.equal((await statusOf(client, 'capture_status')).retainedRows, kept, 'the load went on after the cancel');

    // A stop ends a load too; the stop is answered once the load has stopped.
    const again = client.callTool({ name: 'load_file', arguments: { path: archive } }, undefined, { timeout: 60000 });
    assert.ok(await eventually(async () => (await statusOf(client, 'capture_status')).retainedRows >= 3));
    const stopped = await statusOf(client, 'stop_capture', {}, { timeout: 10000 });
    assert.equal(stopped.capturing, false);
    const loaded = JSON.parse(textOf(await again));
    assert.match(loaded.note, /^Loading endless\.logarchive \(saved journal\) was stopped before its end: the \d+ message\(s\) read so far stay in the index\./);
  } finally {
    await client.close();
    rmSync(s.home, { recursive: true, force: true });
  }
  assert.equal(stderr(), '');
});

test('files that never end are refused at once, and so is a path holding NUL', async () => {
  const s = scratch();
  const fifo = join(s.home, 'held.logcat');
  await spawnSyncChecked('mkfifo', [fifo]);
  const writer = openSync(fifo, 'r+'); // a writer that stays
  symlinkSync('/dev/zero', join(s.home, 'zero.dlt'));
  const { client } = await connect(s.env);
  try {
    logcatDump(join(s.home, 'before.logcat'), 10);
    assert.equal((await statusOf(client, 'load_file', { path: join(s.home, 'before.logcat') })).retainedRows, 10);
    const cases = [
      [fifo, `${fifo} is a named pipe (FIFO), not a log file`],
      [join(s.home, 'zero.dlt'), `${join(s.home, 'zero.dlt')} is a character device, not a log file`],
      [join(s.home, 'before.logcat') + '\u0000.dlt', 'The path holds a NUL character'],
    ];
    for (const [path, note] of cases) {
      const status = await statusOf(client, 'load_file', { path }, { timeout: 5000 });
      assert.ok(status.note.startsWith(note), status.note);
      assert.equal(status.retainedRows, 10, 'the store changed');
    }
  } finally {
    await client.close();
    closeSync(writer);
    rmSync(s.home, { recursive: true, force: true });
  }
});

function spawnSyncChecked(command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: 'ignore' });
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`${command} failed`))));
  });
}

test('arguments of a wrong JSON type are answered Invalid params with their id', async () => {
  const s = scratch();
  const { client } = await connect(s.env);
  try {
    const cases = [
      [{ name: 'search_logs', arguments: { query: 'x', limit: '10' } }, 'arguments.limit must be a whole JSON number'],
      [{ name: 'load_file', arguments: { path: 7 } }, 'arguments.path must be a JSON string'],
      [{ name: 'start_capture', arguments: { maxSizeMB: 1.5 } }, 'arguments.maxSizeMB must be a whole JSON number'],
    ];
    for (const [params, message] of cases) {
      await assert.rejects(client.callTool(params, undefined, { timeout: 5000 }), (error) => {
        assert.equal(error.code, -32602, `${error.code} ${error.message}`);
        assert.ok(error.message.includes(`Invalid params: ${message}`), error.message);
        return true;
      });
    }
    // And the server reads on.
    await client.ping();
  } finally {
    await client.close();
    rmSync(s.home, { recursive: true, force: true });
  }
});

test('a request without a line feed before the end of input is answered', async () => {
  const s = scratch();
  const child = spawn(lumivane, ['mcp'], { env: s.env, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  child.stdin.end('{"jsonrpc":"2.0","id":1,"method":"ping"}\n{"jsonrpc":"2.0","id":"last","method":"ping"}');
  const code = await new Promise((resolve) => child.on('exit', resolve));
  rmSync(s.home, { recursive: true, force: true });
  assert.equal(code, 0);
  assert.equal(out, '{"jsonrpc":"2.0","id":1,"result":{}}\n{"jsonrpc":"2.0","id":"last","result":{}}\n');
});

test('a query of one word repeated is refused at once or answered right under a memory limit', async () => {
  const s = scratch();
  logcatDump(join(s.home, 'big.logcat'), 200000, 0, (i) => (i % 50 === 0 ? `timeout after ${i} ms` : `ok ${i}`));
  // 1 GiB of address space: far above what the tool needs, far below what the query used to take.
  const { client } = await connect(s.env, { command: 'sh', args: ['-c', 'ulimit -v 1048576 && exec "$0" mcp', lumivane] });
  try {
    assert.equal((await statusOf(client, 'load_file', { path: join(s.home, 'big.logcat') }, { timeout: 60000 })).retainedRows, 200000);
    for (const times of [100000, 10000]) {
      const started = performance.now();
      const answer = await search(client, { query: 'timeout '.repeat(times) });
      assert.equal(answer.isError, true);
      assert.match(answer.text, /^The query is \d+ bytes long; search_logs reads at most 16384 bytes\./);
      assert.ok(performance.now() - started < 2000, 'the refusal took its time');
    }
    const started = performance.now();
    const answer = await search(client, { query: 'timeout '.repeat(1000), limit: 5 });
    assert.equal(answer.isError, false, answer.text);
    assert.equal(JSON.parse(answer.text).matched, 4000);
    assert.ok(performance.now() - started < 5000, 'a repeated word took its time');
    const many = Array.from({ length: 300 }, (_, i) => `w${i}`).join(' OR ');
    const refused = await search(client, { query: many });
    assert.equal(refused.isError, true);
    assert.match(refused.text, /more than 256 different terms/);
  } finally {
    await client.close();
    rmSync(s.home, { recursive: true, force: true });
  }
});

test('times and levels that cannot be read are refused; a file of last week is found', async () => {
  const s = scratch();
  const { client } = await connect(s.env);
  try {
    logcatDump(join(s.home, 'lastweek.logcat'), 40, 7);
    const day = new Date(Date.now() - 7 * 86400000);
    const sameYear = day.getFullYear() === new Date().getFullYear();
    assert.equal((await statusOf(client, 'load_file', { path: join(s.home, 'lastweek.logcat') })).retainedRows, 40);
    if (sameYear) {
      const found = await search(client, {});
      assert.equal(found.isError, false, found.text);
      assert.equal(JSON.parse(found.text).matched, 40);
    }
    const refusals = [
      [{ since: 'yesterday' }, /^since 'yesterday' is not a date-time search_logs can read\. Use ISO 8601/],
      [{ since: '2000-01-01T00:00:00' }, /^since '2000-01-01T00:00:00' is not a date-time/],
      [{ until: '16/12/2026' }, /^until '16\/12\/2026' is not a date-time/],
      [{ level: 'bogus' }, /^level 'bogus' names no level\. Use one of debug, info, warning, error or fault/],
    ];
    for (const [args, text] of refusals) {
      const answer = await search(client, args);
      assert.equal(answer.isError, true, JSON.stringify(args));
      assert.match(answer.text, text);
    }
    const spaced = await search(client, { since: '2000-01-01 00:00:00Z', level: 'error' });
    assert.equal(spaced.isError, false, spaced.text);
    assert.equal(JSON.parse(spaced.text).matched, 4);

  } finally {
    await client.close();
    rmSync(s.home, { recursive: true, force: true });
  }
});

function storesIn(folder) {
  return existsSync(folder) ? readdirSync(folder).filter((name) => name.startsWith('lumivane-mcp-')) : [];
}

for (const ending of ['end of input', 'SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`no store is left after ${ending}`, async () => {
    const s = scratch();
    logcatDump(join(s.home, 'some.logcat'), 100);
    const { client, transport } = await connect(s.env);
    const pid = transport.pid;
    try {
      assert.equal((await statusOf(client, 'load_file', { path: join(s.home, 'some.logcat') })).retainedRows, 100);
      assert.ok(storesIn(s.privateFolder).length >= 1, 'no store was made');
      if (ending === 'end of input') await client.close();
      else process.kill(pid, ending);
      assert.ok(await eventually(() => !isRunning(pid)), 'the tool did not end');
      assert.deepEqual(storesIn(s.privateFolder), []);
    } finally {
      await client.close();
      rmSync(s.home, { recursive: true, force: true });
    }
  });
}

test('a search over long messages is bounded: each message cut at 4,096 bytes, the answer under 1 MB', async () => {
  const s = scratch();
  // Slashes take four bytes each on the wire (escaped in the text, then in the reply line).
  const message = (i) => `${'/'.repeat(20000)} long ${i}`;
  logcatDump(join(s.home, 'long.logcat'), 150, 0, message);
  const { client } = await connect(s.env);
  try {
    assert.equal((await statusOf(client, 'load_file', { path: join(s.home, 'long.logcat') })).retainedRows, 150);
    const found = await search(client, { query: 'long', limit: 100 });
    assert.equal(found.isError, false, found.text);
    const slashes = (found.text.match(/\//g) ?? []).length;
    const wire = Buffer.byteLength(JSON.stringify(found.text)) + slashes;
    assert.ok(wire < 1000000, `the answer takes ${wire} bytes in its reply line`);
    const answer = JSON.parse(found.text);
    assert.equal(answer.matched, 150);
    assert.equal(answer.returned, answer.logs.length);
    assert.ok(answer.returned > 0 && answer.returned < 100, `returned ${answer.returned}`);
    const left = 100 - answer.returned;
    assert.equal(answer.note, `Left out ${left} of the 100 newest matches to keep this answer under 1 MB ` +
      `(${answer.returned} shown). To see them, narrow the search: since and until for a shorter time range, a ` +
      'narrower query (more words, or a field filter such as process:name or level:error), or a lower limit.');
    answer.logs.forEach((row, at) => {
      assert.equal(row.id, String(150 - at), 'the newest rows are the ones kept, newest first');
      assert.equal(row.message, '/'.repeat(4096));
      assert.equal(row.messageCutBytes, Buffer.byteLength(message(Number(row.id) - 1)) - 4096);
    });
    // A lower limit, as the note says, answers whole.
    const fewer = JSON.parse((await search(client, { query: 'long', limit: 10 })).text);
    assert.equal(fewer.returned, 10);
    assert.equal(fewer.note, undefined);
  } finally {
    await client.close();
    rmSync(s.home, { recursive: true, force: true });
  }
});

test('without its private folder the tool makes no store anywhere and says why', async () => {
  const s = scratch();
  const notAFolder = join(s.home, 'file');
  writeFileSync(notAFolder, '');
  const work = join(s.home, 'work');
  mkdirSync(work);
  const { client } = await connect({ ...s.env, TMPDIR: notAFolder }, { cwd: work });
  try {
    const status = await statusOf(client, 'capture_status');
    assert.match(status.note, /^log store unavailable: no private temporary folder could be made for it \(.+\), and it is made nowhere else\./);
    const started = await statusOf(client, 'start_capture');
    assert.match(started.note, /^no log store: no private temporary folder/);
    logcatDump(join(s.home, 'some.logcat'), 5);
    const loaded = await statusOf(client, 'load_file', { path: join(s.home, 'some.logcat') });
    assert.equal(loaded.retainedRows, 0);
  } finally {
    await client.close();
  }
  assert.deepEqual(readdirSync(work), []);
  rmSync(s.home, { recursive: true, force: true });
});
