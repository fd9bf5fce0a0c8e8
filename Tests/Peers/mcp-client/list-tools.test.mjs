// Starts `lumivane mcp` through the MCP SDK's stdio client, as an agent host does, and checks
// what the SDK's own decoding makes of the handshake, the tool table and a tool call.
//   node list-tools.test.mjs <path of lumivane> <tools/list golden reply>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [lumivane, goldenPath] = process.argv.slice(2);
assert.ok(lumivane && goldenPath, 'usage: list-tools.test.mjs <lumivane> <golden tools/list reply>');
const golden = JSON.parse(readFileSync(goldenPath, 'utf8')).result.tools;

const expectedNames = [
  'list_devices', 'start_capture', 'stop_capture', 'clear_logs', 'delete_store', 'capture_status',
  'search_logs', 'connect_dlt_daemon', 'connect_remote_mac', 'load_file', 'list_android_devices',
  'connect_android_logcat',
];

// Property names, their JSON types and enums; `required` where a tool has one.
const expectedSchemas = {
  list_devices: { properties: {} },
  start_capture: {
    properties: { deviceId: 'string', level: ['string', ['default', 'info', 'debug']], maxSizeMB: 'integer' },
  },
  stop_capture: { properties: {} },
  clear_logs: { properties: {} },
  delete_store: { properties: {} },
  capture_status: { properties: {} },
  search_logs: {
    properties: {
      query: 'string', deviceId: 'string', level: ['string', ['debug', 'info', 'warning', 'error', 'fault']],
      subsystem: 'string', since: 'string', until: 'string', limit: 'integer',
    },
    required: ['query'],
  },
  connect_dlt_daemon: { properties: { host: 'string', port: 'integer' }, required: ['host'] },
  connect_remote_mac: {
    properties: { host: 'string', port: 'integer', token: 'string', level: 'string' }, required: ['host'],
  },
  load_file: { properties: { path: 'string' }, required: ['path'] },
  list_android_devices: { properties: {} },
  connect_android_logcat: { properties: { serial: 'string' } },
};

// What a host may assume of each tool before it calls it: [readOnly, destructive, idempotent, openWorld].
const expectedHints = {
  list_devices: [true, false, true, false],
  start_capture: [false, true, true, true],
  stop_capture: [false, false, true, false],
  clear_logs: [false, true, true, false],
  delete_store: [false, true, true, false],
  capture_status: [true, false, true, false],
  search_logs: [true, false, true, false],
  connect_dlt_daemon: [false, true, false, true],
  connect_remote_mac: [false, true, false, true],
  load_file: [false, true, true, false],
  list_android_devices: [true, false, true, false],
  connect_android_logcat: [false, true, false, true],
};

test('an MCP SDK client initializes lumivane and lists its twelve tools', async () => {
  const transport = new StdioClientTransport({ command: lumivane, args: ['mcp'], stderr: 'pipe' });
  let stderr = '';
  transport.stderr?.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'lumivane-peer-test', version: '1.0.0' });
  await client.connect(transport);
  try {
    const server = client.getServerVersion();
    assert.equal(server.name, 'Lumivane');
    assert.match(server.version, /^\d+\.\d+\.\d+$/);
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });

    // The instructions a host hands its model: one source at a time, the query rules, the history check.
    const instructions = client.getInstructions();
    assert.equal(typeof instructions, 'string');
    for (const words of ['one log source at a time', 'Query rules:', 'are compared exactly, letter case included', 'word* finds', 'status.purged', 'zone and year'])
      assert.ok(instructions.includes(words), words);

    await client.ping();

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), expectedNames);
    for (const tool of tools) {
      const expected = expectedSchemas[tool.name];
      const schema = tool.inputSchema;
      assert.equal(schema.type, 'object', tool.name);
      assert.deepEqual(Object.keys(schema.properties), Object.keys(expected.properties), tool.name);
      for (const [name, want] of Object.entries(expected.properties)) {
        const [type, values] = Array.isArray(want) ? want : [want, undefined];
        assert.equal(schema.properties[name].type, type, `${tool.name}.${name}`);
        assert.equal(typeof schema.properties[name].description, 'string');
        assert.ok(schema.properties[name].description.length > 0);
        assert.deepEqual(schema.properties[name].enum, values, `${tool.name}.${name}`);
      }
      assert.deepEqual(schema.required, expected.required, tool.name);
      assert.ok(tool.description.length > 100, tool.name);
      assert.equal(typeof tool.title, 'string', tool.name);
      const [readOnlyHint, destructiveHint, idempotentHint, openWorldHint] = expectedHints[tool.name];
      assert.deepEqual(tool.annotations, { readOnlyHint, destructiveHint, idempotentHint, openWorldHint }, tool.name);
    }
    assert.ok(tools.find((t) => t.name === 'search_logs').description.includes(instructions.match(/Query rules:[^]*?every row\./)[0]));
    // The texts arrive exactly as written: escaped slashes, dashes and quotes decode back.
    assert.deepEqual(
      tools.map(({ name, title, description, inputSchema, annotations }) => ({ name, title, description, inputSchema, annotations })),
      golden);

    const call = await client.callTool({ name: 'capture_status', arguments: {} });
    assert.equal(call.isError, false);
    assert.equal(call.content.length, 1);
    assert.equal(call.content[0].type, 'text');
    assert.equal(JSON.parse(call.content[0].text).capturing, false);

    // A level word that names no level is searched as words, and the answer says so.
    const search = await client.callTool({ name: 'search_logs', arguments: { query: 'level:V' } });
    assert.equal(search.isError, false);
    const answer = JSON.parse(search.content[0].text);
    assert.equal(answer.matched, 0);
    assert.match(answer.note, /^'level:V' names no level, so it was searched as words of the message\. Write level:trace instead \(V is logcat's letter for trace\)\. The levels are trace, debug, info, warning, error and fault/);
  } finally {
    await client.close();
  }
  assert.equal(stderr, '');
});
