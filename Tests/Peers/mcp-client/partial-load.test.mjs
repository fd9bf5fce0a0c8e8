// A load cut short, as an agent host meets it through the MCP SDK's own client: after a cancelled
// load_file, capture_status and the next search_logs say that the index holds part of the file
// (the rows kept, where it stopped, why) until another file replaces it.
//   node partial-load.test.mjs <path of lumivane>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { eventually } from './support.mjs';

const [lumivane] = process.argv.slice(2);
assert.ok(lumivane, 'usage: partial-load.test.mjs <lumivane>');

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

async function statusOf(client, tool, args = {}) {
  const result = await client.callTool({ name: tool, arguments: args }, undefined, { timeout: 20000 });
  assert.equal(result.isError, false, `${tool}: ${result.content?.[0]?.text}`);
  return JSON.parse(textOf(result));
}

test('a cancelled load is told as a partial file by capture_status and search_logs until replaced', async () => {
  const home = mkdtempSync(join(tmpdir(), 'lumivane-partial-'));
  const overrides = join(home, 'overrides');
  mkdirSync(overrides);
  // A log tool whose archive never ends: one record every 20 ms, all of one second.
  const record = '{"eventType":"logEvent","messageType":"Error","timestamp":"2024-05-01 19:34:56.000000+0000",' +
    '"eventMessage":"slow %d","processID":1}';
  writeFileSync(join(overrides, 'lumivane-log'),
    `#!/bin/sh\ni=0\nwhile :; do printf '${record}\\n' $i; i=$((i+1)); sleep 0.02; done\n`);
  chmodSync(join(overrides, 'lumivane-log'), 0o755);
  const archive = join(home, 'endless.logarchive');
  mkdirSync(archive);
  const whole = join(home, 'whole.logcat');
  writeFileSync(whole, '01-15 10:23:45.678  1234  5678 E Tag: whole\n');

  const env = { ...process.env, TMPDIR: home, XDG_CACHE_HOME: join(home, 'cache'), LUMIVANE_TOOL_OVERRIDES: overrides };
  const transport = new StdioClientTransport({ command: lumivane, args: ['mcp'], env, stderr: 'pipe' });
  const client = new Client({ name: 'lumivane-partial-peer', version: '1.0.0' });
  await client.connect(transport);
  try {
    const abort = new AbortController();
    const loading = client.callTool({ name: 'load_file', arguments: { path: archive } }, undefined,
      { signal: abort.signal, timeout: 60000 });
    loading.catch(() => {});
    assert.ok(await eventually(async () => (await statusOf(client, 'capture_status')).retainedRows >= 5));
    // A status and a search meanwhile say that the load is under way and that their counts will grow.
    const underWay = new RegExp('^The load of endless\\.logarchive \\(saved journal\\) is still under way: (\\d+) ' +
      'message\\(s\\) are stored so far \\(those of a large file are found by their words only once their part of the ' +
      'file is indexed\\), and counts and matches will grow until load_file answers\\.');
    const during = await statusOf(client, 'capture_status');
    assert.equal(Number(during.note.match(underWay)?.[1]), during.retainedRows, during.note);
    const meanwhile = JSON.parse(textOf(await client.callTool({ name: 'search_logs', arguments: { query: 'slow' } })));
    assert.match(meanwhile.note, underWay);
    assert.ok(meanwhile.matched >= during.retainedRows);
    abort.abort('the agent changed its mind');
    await assert.rejects(loading);

    // While the load stores, the note says it is under way; once the reader has stopped and the
    // count has settled, it tells of a partial file.
    let status;
    assert.ok(await eventually(async () => {
      status = await statusOf(client, 'capture_status');
      return status.note !== undefined && !status.note.startsWith('The load of endless.logarchive (saved journal) is still under way: ');
    }), 'capture_status never told of the cut-short load');
    const partial = new RegExp('^The index holds only PART of endless\\.logarchive \\(saved journal\\): its load ' +
      'stopped before the end of the file because the load was cancelled \\(its request was cancelled, or ' +
      'stop_capture ended it\\)\\. (\\d+) message\\(s\\) were read, the last of them from 2024-05-01T19:34:56\\.000Z; ' +
      'what follows in the file is not in the index\\. Call load_file again to read the whole file\\.$');
    const told = status.note.match(partial);
    assert.ok(told, status.note);
    assert.equal(Number(told[1]), status.retainedRows);
    assert.ok(status.retainedRows >= 5);

    const found = await client.callTool({ name: 'search_logs', arguments: { query: 'slow' } }, undefined,
      { timeout: 20000 });
    assert.equal(found.isError, false, textOf(found));
    const answer = JSON.parse(textOf(found));
    assert.equal(answer.matched, status.retainedRows);
    assert.match(answer.status.note, partial);

    // A whole file replaces the part, and with it the note.
    const loaded = await statusOf(client, 'load_file', { path: whole });
    assert.equal(loaded.retainedRows, 1);
    assert.equal((await statusOf(client, 'capture_status')).note, undefined);
  } finally {
    await client.close();
    rmSync(home, { recursive: true, force: true });
  }
});
