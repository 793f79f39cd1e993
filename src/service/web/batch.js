// SPDX-License-Identifier: GPL-3.0-or-later
// One batch run against POST api/v1/batch: the list goes up as it was imported, the answers come
// back one JSON object a line, as the service makes them.

// A run that ended without its last line, or a refusal: `message` is for the user.
export class BatchError extends Error {}

// The service words its refusals ({"code":413,"msg":"…"}); anything else says its status.
export async function refusalText(response) {
  try {
    const refusal = await response.json();
    if (refusal && typeof refusal.msg === 'string' && refusal.msg !== '')
      return refusal.msg;
  } catch (error) {
    // not the service's JSON: a proxy's page, say
  }
  return `查询服务器拒绝了请求（HTTP ${response.status}）`;
}

// Lets the page draw and take clicks: a stream that is ahead of the page would otherwise be read
// to its end in one go of promise callbacks, with "停止查询" waiting behind it.
const yieldToPage = () => new Promise((resume) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => resume();
  channel.port2.postMessage(null);
});
const SliceMs = 12;

// Sends `input` ({body, type}), hands on the first line's total and each row in order, and
// returns the last line's counts. An abort through `signal` rejects with the browser's AbortError.
export async function runBatch(input, signal, { onTotal, onRows }) {
  let response;
  try {
    response = await fetch('api/v1/batch?format=ndjson', {
      method: 'POST',
      headers: { 'Content-Type': input.type },
      body: input.body,
      signal,
    });
  } catch (error) {
    if (error.name === 'AbortError')
      throw error;
    throw new BatchError('无法连接查询服务器');
  }
  if (!response.ok)
    throw new BatchError(await refusalText(response));

  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let pending = '';
  let total = null;
  let done = null;
  const take = (lines) => {
    const rows = [];
    for (const line of lines) {
      if (line === '')
        continue;
      const item = JSON.parse(line);
      if (total === null) {
        total = item.total;
        onTotal(total);
      } else if ('done' in item) {
        done = item;
      } else {
        rows.push(item);
      }
    }
    if (rows.length > 0)
      onRows(rows);
  };
  let sliceStart = performance.now();
  for (;;) {
    if (performance.now() - sliceStart > SliceMs) {
      await yieldToPage();
      sliceStart = performance.now();
    }
    let chunk;
    try {
      chunk = await reader.read();
    } catch (error) {
      if (error.name === 'AbortError')
        throw error;
      throw new BatchError('与查询服务器的连接中断');
    }
    if (chunk.done)
      break;
    pending += decoder.decode(chunk.value, { stream: true });
    const lines = pending.split('\n');
    pending = lines.pop();
    take(lines);
  }
  take([pending + decoder.decode()]);
  if (done === null)
    throw new BatchError('查询服务器的应答不完整');
  return done;
}

function durationText(seconds) {
  if (seconds < 60)
    return `${seconds} 秒`;
  if (seconds < 3600)
    return `${Math.floor(seconds / 60)} 分 ${seconds % 60} 秒`;
  return `${Math.floor(seconds / 3600)} 小时 ${Math.floor(seconds / 60) % 60} 分`;
}

// As the program's progress bar words it: "1234 / 100000 · 8,500 个/秒 · 剩余 12 秒", the rate
// and the time left once a run has lasted a second; a finished run keeps its rate.
export function progressText(done, total, elapsedMs, running) {
  const count = `${done} / ${total}`;
  if (elapsedMs < 1000 || done === 0)
    return count;
  const rate = (done * 1000) / elapsedMs;
  const rateText = rate < 10
    ? rate.toLocaleString('en-US', { minimumFractionDigits: 1, maximumFractionDigits: 1 })
    : Math.round(rate).toLocaleString('en-US');
  if (!running)
    return `${count} · ${rateText} 个/秒`;
  // Whole seconds rounded up, in integers, as the program counts them.
  const ms = Math.round(elapsedMs);
  const left = Math.floor((Math.max(0, total - done) * ms + done * 1000 - 1) / (done * 1000));
  return `${count} · ${rateText} 个/秒 · 剩余 ${durationText(left)}`;
}
