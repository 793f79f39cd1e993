// SPDX-License-Identifier: GPL-3.0-or-later
// "统计汇总": the rows counted by province and by carrier, as the program's summary window counts
// them, in two bar charts (Chart.js, loaded by the page as window.Chart).

// The bar of the rows whose lookup failed: the cells say so.
const FailedLabel = '查询失败';
// The bar of rows with an empty cell (an answer that named no province).
const UnknownLabel = '未知';
// The bar of every text beyond the largest ones.
const OtherLabel = '其他';
const MaxBars = 30;

export const grouped = (n) => n.toLocaleString('en-US');

// Most rows first, ties by label; past MaxBars + 1 bars the rest are one "其他" bar (a single one
// left over keeps its name); the failed bar last.
export function barsOf(texts, counts) {
  let bars = [];
  const failed = { label: FailedLabel, count: 0 };
  counts.forEach((count, index) => {
    if (count === 0)
      return;
    if (texts[index] === FailedLabel)
      failed.count = count;
    else
      bars.push({ label: texts[index] === '' ? UnknownLabel : texts[index], count });
  });
  bars.sort((a, b) => (a.count !== b.count ? b.count - a.count : (a.label < b.label ? -1 : a.label > b.label ? 1 : 0)));
  if (bars.length > MaxBars + 1) {
    const other = { label: OtherLabel, count: 0 };
    for (const bar of bars.slice(MaxBars))
      other.count += bar.count;
    bars = bars.slice(0, MaxBars);
    bars.push(other);
  }
  if (failed.count > 0)
    bars.push(failed);
  return bars;
}

// Each bar's count above it, grouped as the program writes it (1,234,567); standing on end where
// the bar is narrower than the count.
const countLabels = {
  id: 'countLabels',
  afterDatasetsDraw(chart) {
    const { ctx } = chart;
    const values = chart.data.datasets[0].data;
    ctx.save();
    ctx.fillStyle = '#333';
    ctx.font = '11px "Noto Sans CJK SC", "Microsoft YaHei", sans-serif';
    chart.getDatasetMeta(0).data.forEach((bar, i) => {
      const text = grouped(values[i]);
      if (ctx.measureText(text).width + 2 <= bar.width) {
        ctx.textAlign = 'center';
        ctx.textBaseline = 'bottom';
        ctx.fillText(text, bar.x, bar.y - 2);
      } else {
        ctx.save();
        ctx.translate(bar.x, bar.y - 3);
        ctx.rotate(-Math.PI / 2);
        ctx.textAlign = 'left';
        ctx.textBaseline = 'middle';
        ctx.fillText(text, 0, 0);
        ctx.restore();
      }
    });
    ctx.restore();
  },
};

function makeChart(canvas, title) {
  const { Chart } = window;
  Chart.defaults.font.family = '"Noto Sans CJK SC", "Microsoft YaHei", sans-serif';
  return new Chart(canvas, {
    type: 'bar',
    data: { labels: [], datasets: [{ label: '号码数量', data: [], backgroundColor: '#3b7dd8' }] },
    options: {
      animation: false,
      responsive: true,
      maintainAspectRatio: false,
      layout: { padding: { top: 8 } },
      plugins: { legend: { display: false }, title: { display: true, text: title } },
      scales: { x: { ticks: { autoSkip: false, minRotation: 45, maxRotation: 45 } }, y: { beginAtZero: true, grace: '15%' } },
    },
    plugins: [countLabels],
  });
}

export class SummaryCharts {
  constructor(section, store) {
    this.section = section;
    this.store = store;
    this.title = section.querySelector('h2');
    this.charts = null;
    this.redrawDue = null;
  }

  draw() {
    if (!this.charts) {
      this.charts = [
        [makeChart(this.section.querySelector('#provinceChart'), '各省份号码数量'), 'provinceCounts'],
        [makeChart(this.section.querySelector('#carrierChart'), '各运营商号码数量'), 'carrierCounts'],
      ];
    }
    const { store } = this;
    this.title.textContent = `统计汇总 - 共 ${grouped(store.count)} 个号码`;
    for (const [chart, counts] of this.charts) {
      const bars = barsOf(store.texts, store[counts]);
      chart.data.labels = bars.map((bar) => bar.label);
      chart.data.datasets[0].data = bars.map((bar) => bar.count);
      chart.update('none');
      const canvas = chart.canvas;
      canvas.parentElement.querySelector('.no-data').hidden = bars.length > 0;
      canvas.hidden = bars.length === 0;
      // A screen reader reads the bars the canvas draws.
      const name = chart.options.plugins.title.text;
      canvas.setAttribute('aria-label', bars.length === 0 ? `${name}：没有数据`
        : `${name}：${bars.map((bar) => `${bar.label} ${grouped(bar.count)}`).join('，')}`);
    }
  }

  // During a run the charts follow the table, drawn again at most twice a second.
  follow() {
    if (this.section.hidden || this.redrawDue !== null)
      return;
    this.redrawDue = setTimeout(() => {
      this.redrawDue = null;
      if (!this.section.hidden)
        this.draw();
    }, 500);
  }
}
