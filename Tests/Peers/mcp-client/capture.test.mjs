// An agent host's session with `lumivane mcp` through the MCP SDK's own client, capturing from
// the fake log program (put in place of lumivane-log through the override folder): start,
// status while it runs, a search newest first, stop, and no process left behind; a start at
// another level, which restarts the capture at that level and keeps its rows.
//   node capture.test.mjs <path of lumivane> <path of the fake log program>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { eventually, isRunning } from './support.mjs';

const [lumivane, fakeLog] = process.argv.slice(2);
assert.ok(lumivane && fakeLog, 'usage: capture.test.mjs <lumivane> <fake log program>');

async function statusOf(client, tool, args = {}) {
  const result = await client.callTool({ name: tool, arguments: args });
  assert.equal(result.isError, false, `${tool}: ${result.content?.[0]?.text}`);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
}

/// `lumivane mcp` in a scratch home of its own, with the fake log program as its lumivane-log.
async function session() {
  const home = mkdtempSync(join(tmpdir(), 'lumivane-peer-'));
  const overrides = join(home, 'overrides');
  mkdirSync(overrides);
  symlinkSync(fakeLog, join(overrides, 'lumivane-log'));
  const env = {
    ...process.env,
    TMPDIR: home, // the store goes into the private temporary folder under it
    XDG_CACHE_HOME: join(home, 'cache'), // and the children's ledger into the caches folder
    LUMIVANE_TOOL_OVERRIDES: overrides,
    LUMIVANE_FAKE_FOLLOW: '1',
  };
  const transport = new StdioClientTransport({ command: lumivane, args: ['mcp'], env, stderr: 'pipe' });
  let stderr = '';
  transport.stderr?.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'lumivane-capture-peer', version: '1.0.0' });
  await client.connect(transport);
  return { home, client, stderr: () => stderr };
}

test('an agent host starts, watches, searches and stops a capture', async () => {
  const { home, client, stderr } = await session();
  let pid;
  try {
    const started = await statusOf(client, 'start_capture', { level: 'debug' });
    assert.equal(started.capturing, true);
    assert.equal(started.deviceId, 'local');
    assert.equal(started.level, 'debug');
    assert.equal(started.processes.length, 1);
    assert.equal(started.processes[0].role, 'log stream');
    assert.match(started.processes[0].command, /lumivane-log stream --style ndjson --level debug$/);
    pid = started.processes[0].pid;

    let status;
    await eventually(async () => (status = await statusOf(client, 'capture_status')).retainedRows === 20);
    assert.equal(status.capturing, true);
    assert.equal(status.retainedRows, 20);
    assert.deepEqual(status.processes.map((p) => [p.role, p.pid]), [['log stream', pid]]);
    assert.equal(status.note, undefined);

    // The fake's records cycle Default, Info, Debug, Error, Fault: 8 of 20 are error or fault.
    const found = await client.callTool({ name: 'search_logs', arguments: { query: 'level:error' } });
    assert.equal(found.isError, false);
    const answer = JSON.parse(found.content[0].text);
    assert.equal(answer.matched, 8);
    assert.equal(answer.returned, 8);
    assert.deepEqual(answer.logs.map((row) => [row.id, row.level]), [
      ['20', 'fault'], ['19', 'error'], ['15', 'fault'], ['14', 'error'],
      ['10', 'fault'], ['9', 'error'], ['5', 'fault'], ['4', 'error'],
    ]);
    for (let i = 1; i < answer.logs.length; i++) assert.ok(answer.logs[i - 1].timestamp > answer.logs[i].timestamp);
    assert.equal(answer.logs[0].message, 'fake record 19');
    assert.equal(answer.status.capturing, true);

    const stopped = await statusOf(client, 'stop_capture');
    assert.equal(stopped.capturing, false);
    assert.equal(stopped.stoppedReason, 'stopped by request');
    assert.deepEqual(stopped.processes, []);
    assert.equal(stopped.retainedRows, 20);
  } finally {
    await client.close();
    rmSync(home, { recursive: true, force: true });
  }
  assert.equal(isRunning(pid), false, 'the log stream child still runs after stop_capture');
  assert.equal(stderr(), '');
});

test('a start at another level restarts the capture at that level and keeps its rows; a cap of 0 is none', async () => {
  const { home, client } = await session();
  const pids = [];
  try {
    const atInfo = await statusOf(client, 'start_capture', { level: 'info' });
    assert.equal(atInfo.level, 'info');
    assert.equal(atInfo.capBytes, 1000000000);
    pids.push(atInfo.processes[0].pid);
    assert.ok(await eventually(async () => (await statusOf(client, 'capture_status')).retainedRows === 20));

    const atDebug = await statusOf(client, 'start_capture', { level: 'debug', maxSizeMB: 0 });
    assert.equal(atDebug.capturing, true);
    assert.equal(atDebug.level, 'debug');
    assert.equal(atDebug.capBytes, 0, 'maxSizeMB 0 is no cap');
    assert.match(atDebug.note, /^This computer's journal was captured at level 'info'; its capture now runs at level 'debug'\. The rows stored so far are kept\./);
    assert.equal(atDebug.processes.length, 1);
    assert.match(atDebug.processes[0].command, /--level debug$/);
    assert.notEqual(atDebug.processes[0].pid, pids[0]);
    pids.push(atDebug.processes[0].pid);
    assert.equal(isRunning(pids[0]), false, 'the child at level info still runs');
    // The new child's rows join the ones kept.
    assert.ok(await eventually(async () => (await statusOf(client, 'capture_status')).retainedRows === 40));

    const again = await statusOf(client, 'start_capture', { level: 'debug', maxSizeMB: -5 });
    assert.equal(again.note, undefined);
    assert.equal(again.capBytes, 0);
    assert.equal(again.processes[0].pid, pids[1]);
    await statusOf(client, 'stop_capture');
  } finally {
    await client.close();
    rmSync(home, { recursive: true, force: true });
  }
  for (const pid of pids) assert.equal(isRunning(pid), false);
});
