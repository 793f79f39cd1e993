// SPDX-License-Identifier: GPL-3.0-or-later
// The result table: rows kept column by column (a million rows are a few arrays, not a million
// objects), and a view that builds only the rows in sight.

// The columns, as the program's result table and its spreadsheets name them.
export const Columns = ['ID', '手机号码', '所属省份', '所属城市', '号码类型', '更新时间', '区号', '邮编'];
// Cells of few distinct texts, kept as indexes into one list of texts.
const TextColumns = ['province', 'city', 'cardType', 'updateTime', 'areaCode', 'zipCode'];

export class ResultStore {
  constructor() {
    this.clear(0);
  }

  clear(capacity) {
    this.count = 0;
    this.ids = new Int32Array(capacity);
    this.numbers = [];
    this.entries = []; // the entry as imported, where it differs from the number
    this.texts = [];
    this.textIndex = new Map();
    this.cells = {};
    for (const name of TextColumns)
      this.cells[name] = new Int32Array(capacity);
    // Rows per text of the two columns the summary counts, kept as rows arrive.
    this.provinceCounts = [];
    this.carrierCounts = [];
  }

  textOf(text) {
    let index = this.textIndex.get(text);
    if (index === undefined) {
      index = this.texts.length;
      this.texts.push(text);
      this.textIndex.set(text, index);
      this.provinceCounts.push(0);
      this.carrierCounts.push(0);
    }
    return index;
  }

  grow() {
    const capacity = Math.max(1024, this.ids.length * 2);
    const bigger = (old) => {
      const array = new Int32Array(capacity);
      array.set(old);
      return array;
    };
    this.ids = bigger(this.ids);
    for (const name of TextColumns)
      this.cells[name] = bigger(this.cells[name]);
  }

  add(row) {
    if (this.count === this.ids.length)
      this.grow();
    const at = this.count++;
    this.ids[at] = row.id;
    this.numbers.push(String(row.number));
    if (row.entry !== row.number)
      this.entries[at] = String(row.entry);
    for (const name of TextColumns)
      this.cells[name][at] = this.textOf(row[name] == null ? '' : String(row[name]));
    this.provinceCounts[this.cells.province[at]]++;
    this.carrierCounts[this.cells.cardType[at]]++;
  }

  entry(at) {
    return this.entries[at] !== undefined ? this.entries[at] : this.numbers[at];
  }

  // The row's cells in the order of Columns.
  cellsOf(at) {
    const text = (name) => this.texts[this.cells[name][at]];
    return [String(this.ids[at]), this.numbers[at], text('province'), text('city'), text('cardType'),
      text('updateTime'), text('areaCode'), text('zipCode')];
  }
}

// Browsers cap an element's height (Firefox near 17.9 million pixels): past this the scroll bar
// stands for the rows in proportion.
const MaxScrollHeight = 8000000;

export class VirtualTable {
  // `grid` is the scrolling element: a header row, then a spacer as tall as the rows.
  constructor(grid, store) {
    this.grid = grid;
    this.store = store;
    this.spacer = grid.querySelector('.spacer');
    this.body = grid.querySelector('.rows');
    this.header = grid.querySelector('.head');
    this.pool = [];
    this.current = -1; // the row the keyboard is on
    this.follow = true; // keep the newest row in sight until the user scrolls away from it
    this.rowHeight = this.header.getBoundingClientRect().height || 28;
    grid.addEventListener('scroll', () => {
      this.follow = this.grid.scrollTop >= this.maxScrollTop() - 2;
      this.render();
    });
    grid.addEventListener('keydown', (event) => this.onKey(event));
    grid.addEventListener('click', (event) => {
      const row = event.target.closest('.rows .row');
      if (row) {
        this.current = Number(row.getAttribute('aria-rowindex')) - 2;
        this.render();
      }
    });
    window.addEventListener('resize', () => this.render());
  }

  visibleRows() {
    return Math.max(1, Math.floor((this.grid.clientHeight - this.rowHeight) / this.rowHeight));
  }

  maxScrollTop() {
    return this.grid.scrollHeight - this.grid.clientHeight;
  }

  // Rows' pixels per pixel of scroll bar: 1 until the rows outgrow MaxScrollHeight.
  scale() {
    const view = this.grid.clientHeight - this.rowHeight;
    const full = this.store.count * this.rowHeight;
    return full > MaxScrollHeight ? (full - view) / (MaxScrollHeight - view) : 1;
  }

  reset() {
    this.current = -1;
    this.follow = true;
    this.grid.removeAttribute('aria-activedescendant');
    this.grid.scrollTop = 0;
    this.update();
  }

  // New rows came in: the spacer grows, and the view follows them if it was at the end.
  update() {
    this.spacer.style.height = `${Math.min(this.store.count * this.rowHeight, MaxScrollHeight)}px`;
    this.grid.setAttribute('aria-rowcount', String(this.store.count + 1));
    if (this.follow)
      this.grid.scrollTop = this.maxScrollTop();
    this.render();
  }

  rowElement(k) {
    while (this.pool.length <= k) {
      const row = document.createElement('div');
      row.className = 'row';
      row.setAttribute('role', 'row');
      row.id = `resultRow${this.pool.length}`;
      for (let c = 0; c < Columns.length; ++c) {
        const cell = document.createElement('div');
        cell.setAttribute('role', 'gridcell');
        row.appendChild(cell);
      }
      this.body.appendChild(row);
      this.pool.push(row);
    }
    return this.pool[k];
  }

  render() {
    const count = this.store.count;
    const top = this.grid.scrollTop * this.scale();
    const first = Math.min(Math.floor(top / this.rowHeight), Math.max(0, count - 1));
    this.body.style.transform = `translateY(${this.grid.scrollTop - (top - first * this.rowHeight)}px)`;
    const shown = this.visibleRows() + 2;
    let active = null;
    for (let k = 0; k < Math.max(shown, this.pool.length); ++k) {
      const at = first + k;
      const row = this.rowElement(k);
      if (k >= shown || at >= count) {
        row.hidden = true;
        continue;
      }
      row.hidden = false;
      row.setAttribute('aria-rowindex', String(at + 2));
      const cells = this.store.cellsOf(at);
      for (let c = 0; c < cells.length; ++c) {
        // Texts from the data or a file go in as text, never as markup.
        if (row.children[c].textContent !== cells[c])
          row.children[c].textContent = cells[c];
      }
      const isCurrent = at === this.current;
      row.classList.toggle('current', isCurrent);
      row.setAttribute('aria-selected', String(isCurrent));
      if (isCurrent)
        active = row.id;
    }
    if (active)
      this.grid.setAttribute('aria-activedescendant', active);
    else
      this.grid.removeAttribute('aria-activedescendant');
  }

  onKey(event) {
    const count = this.store.count;
    if (count === 0)
      return;
    const page = this.visibleRows();
    const moves = {
      ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page, Home: -count, End: count,
    };
    if (!(event.key in moves))
      return;
    event.preventDefault();
    const from = this.current < 0 ? (moves[event.key] > 0 ? -1 : count) : this.current;
    this.current = Math.min(count - 1, Math.max(0, from + moves[event.key]));
    this.scrollTo(this.current);
  }

  // Brings row `at` into sight, scrolling as little as it takes.
  scrollTo(at) {
    const scale = this.scale();
    const view = this.grid.clientHeight - this.rowHeight;
    const top = this.grid.scrollTop * scale;
    if (at * this.rowHeight < top)
      this.grid.scrollTop = Math.floor((at * this.rowHeight) / scale);
    else if ((at + 1) * this.rowHeight > top + view)
      this.grid.scrollTop = Math.ceil(((at + 1) * this.rowHeight - view) / scale);
    this.follow = this.grid.scrollTop >= this.maxScrollTop() - 2;
    this.render();
  }
}
