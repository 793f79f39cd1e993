// SPDX-License-Identifier: GPL-3.0-or-later
// The team's page: import, start and stop, progress, the result table, the summary and the
// exports, wired to their controls here and nowhere else.
import { BatchError, progressText, runBatch } from './batch.js';
import { exportAs } from './exports.js';
import { SummaryCharts } from './summary.js';
import { ResultStore, VirtualTable } from './table.js';

const $ = (id) => document.getElementById(id);
const fileInput = $('numberFile');
const pasted = $('pastedNumbers');
const startButton = $('Command8');
const progressBar = $('progressBar');
const progress = $('progress');
const message = $('message');
const summaryButton = $('summaryButton');
const exportButtons = document.querySelectorAll('button.export');

const store = new ResultStore();
const table = new VirtualTable($('ListView1'), store);
const summary = new SummaryCharts($('summary'), store);

let chosenFile = null; // the file to look up; pasted numbers when null
let run = null; // the run under way: {controller, started, total}
let ranInput = null; // what the table's rows came from, when the whole of it was looked up
let exporting = false;

const say = (text) => {
  message.textContent = text;
};

function sizeText(bytes) {
  if (bytes < 1024)
    return `${bytes} 字节`;
  if (bytes < 1024 * 1024)
    return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

const hasText = (text) => /\S/.test(text);

// Counted without splitting: a pasted million lines is counted at each key press.
function lineCount(text) {
  let lines = 0;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1))
    ++lines;
  return text.endsWith('\n') ? lines : lines + 1;
}

function showSource() {
  const source = $('source');
  if (chosenFile)
    source.textContent = `查询文件：${chosenFile.name}（${sizeText(chosenFile.size)}）`;
  else if (hasText(pasted.value))
    source.textContent = `查询粘贴的号码：${lineCount(pasted.value)} 行`;
  else
    source.textContent = '';
}

function choose(file) {
  chosenFile = file;
  showSource();
}

fileInput.addEventListener('change', () => {
  if (fileInput.files.length > 0)
    choose(fileInput.files[0]);
});
pasted.addEventListener('input', () => {
  // What was typed last is what is looked up.
  chosenFile = null;
  fileInput.value = '';
  showSource();
});

const dropZone = $('importPanel');
dropZone.addEventListener('dragover', (event) => {
  event.preventDefault();
  dropZone.classList.add('dragging');
});
dropZone.addEventListener('dragleave', () => dropZone.classList.remove('dragging'));
dropZone.addEventListener('drop', (event) => {
  event.preventDefault();
  dropZone.classList.remove('dragging');
  if (event.dataTransfer.files.length > 0)
    choose(event.dataTransfer.files[0]);
});
// A file dropped beside the zone would open in the tab and lose the table.
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('drop', (event) => event.preventDefault());

function currentInput() {
  if (chosenFile)
    return { body: chosenFile, type: chosenFile.type || 'application/octet-stream' };
  if (hasText(pasted.value))
    return { body: pasted.value, type: 'text/plain; charset=utf-8' };
  return null;
}

// Progress, table and charts are drawn at most ten times a second, however many rows came in;
// scrolling draws the table at once.
const DrawEveryMs = 100;
let drawQueued = false;
let lastDraw = 0;
function draw() {
  drawQueued = false;
  lastDraw = performance.now();
  table.update();
  if (run) {
    progress.textContent = progressText(store.count, run.total, performance.now() - run.started, true);
    progressBar.max = Math.max(1, run.total);
    progressBar.value = store.count;
  }
  summary.follow();
}
function queueDraw() {
  if (!drawQueued) {
    drawQueued = true;
    setTimeout(() => requestAnimationFrame(draw), Math.max(0, lastDraw + DrawEveryMs - performance.now()));
  }
}

// The run took its copy of the list: the box stays editable (locking a pasted million lines costs
// seconds of layout), and what it holds then is the next run's.
function setRunning(running) {
  startButton.textContent = running ? '停止查询' : '开始查询';
}

async function start() {
  const input = currentInput();
  if (!input) {
    say('请先导入号码!');
    return;
  }
  run = { controller: new AbortController(), started: performance.now(), total: 0 };
  const thisRun = run;
  setRunning(true);
  say('开始批量查询..');
  progress.textContent = '';
  progressBar.value = 0;
  let outcome;
  try {
    await runBatch(input, run.controller.signal, {
      // The table is replaced once the service took the list: a refused one leaves it as it was.
      onTotal: (total) => {
        thisRun.total = total;
        store.clear(total);
        ranInput = null;
        table.reset();
        queueDraw();
      },
      onRows: (rows) => {
        for (const row of rows)
          store.add(row);
        queueDraw();
      },
    });
    ranInput = input;
    outcome = '所有号码查询完毕..';
  } catch (error) {
    if (error.name === 'AbortError')
      outcome = '批量查询已停止..';
    else if (error instanceof BatchError)
      outcome = error.message;
    else
      outcome = `查询失败：${error.message}`;
  }
  draw();
  progress.textContent = thisRun.total > 0
    ? progressText(store.count, thisRun.total, performance.now() - thisRun.started, false) : '';
  run = null;
  setRunning(false);
  say(outcome);
  if (!$('summary').hidden)
    summary.draw();
}

startButton.addEventListener('click', () => {
  if (run)
    run.controller.abort(); // the service frees the batch as the connection closes
  else
    start();
});

summaryButton.addEventListener('click', () => {
  const section = $('summary');
  section.hidden = !section.hidden;
  summaryButton.setAttribute('aria-expanded', String(!section.hidden));
  if (!section.hidden) {
    summary.draw();
    section.scrollIntoView({ block: 'nearest' });
  }
});

// A run stopped early, or still going, exports the entries that have rows, as lines of text.
function exportInput() {
  if (ranInput)
    return ranInput;
  const lines = [];
  for (let at = 0; at < store.count; ++at)
    lines.push(store.entry(at));
  return { body: `${lines.join('\n')}\n`, type: 'text/plain; charset=utf-8' };
}

for (const button of exportButtons) {
  button.addEventListener('click', async () => {
    if (store.count === 0) {
      say('没有可导出的数据!');
      return;
    }
    if (exporting) {
      say('正在导出，请稍候!');
      return;
    }
    exporting = true;
    say('正在导出..');
    try {
      await exportAs(button.dataset.format, exportInput());
      say('成功导出全部数据..');
    } catch (error) {
      say(`导出失败：${error.message}!`);
    } finally {
      exporting = false;
    }
  });
}
