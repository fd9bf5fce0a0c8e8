// Shared by the MCP client suites. They wait on a condition polled until it holds, never on a
// fixed pause in place of the event waited for.
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/// True as soon as `condition` (sync or async) holds; after `ms` its last answer.
export async function eventually(condition, ms = 10000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await condition()) return true;
    await sleep(25);
  }
  return condition();
}

/// Whether the process `pid` still exists.
export function isRunning(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
