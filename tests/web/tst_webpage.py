#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The team's web page in a real browser: Debian's headless Chromium, driven by Selenium, against
lumivo-service from the build tree on loopback. The page's table, summary and exports are checked
against the batch API's own answers for the same upload.

Usage: tst_webpage.py LUMIVO_SERVICE OUTPUT_DIR (the screenshot goes there).
Run with Debian's /usr/bin/python3: python3-selenium is a Debian package.
"""
import json
import os
import random
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import zipfile

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

SERVICE = sys.argv[1] if len(sys.argv) > 1 else ''
OUTPUT = sys.argv[2] if len(sys.argv) > 2 else tempfile.gettempdir()

XLSX_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'
POLICY = ("default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
          "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
          "form-action 'self'")
TYPES = {'.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8',
         '.js': 'text/javascript; charset=utf-8'}
HOSTILE_CITY = '<img src=x onerror=alert(1)>'
# The data names this number's carrier but not its place.
UNPLACED = '15400000000'


def wait_until(condition, what, seconds=120):
    """Polls until `condition()` is true; the deadline only ends a test that would hang."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f'still waiting for {what}')
        time.sleep(0.05)


class ServiceProcess:
    """lumivo-service on a free loopback port, its log drained so it never blocks."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen([SERVICE, '--listen', '127.0.0.1:0', *arguments],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.log = b''
        deadline = time.monotonic() + 60
        match = None
        while match is None and time.monotonic() < deadline and self.process.poll() is None:
            ready, _, _ = select.select([self.process.stderr], [], [], 0.2)
            if ready:
                self.log += os.read(self.process.stderr.fileno(), 65536)
                match = re.search(rb'listening on http://127\.0\.0\.1:(\d+)', self.log)
        if match is None:
            self.stop()
            raise RuntimeError('lumivo-service did not start: ' + self.log.decode(errors='replace'))
        self.base = f'http://127.0.0.1:{int(match.group(1))}'
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        while self.process.stderr.read(65536):
            pass

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stderr.close()


def request(url, body=None, content_type=None, method=None):
    """(status, headers, body) of one request; refusals are answers too."""
    headers = {'Content-Type': content_type} if content_type else {}
    try:
        with urllib.request.urlopen(urllib.request.Request(url, body, headers, method=method),
                                    timeout=120) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as refused:
        return refused.code, refused.headers, refused.read()


def workbook(cells):
    """An .xlsx whose first sheet holds a header and `cells` in column A: an int is stored as a
    number, a str as an inline string."""
    main = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
    relations = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
    package = 'http://schemas.openxmlformats.org/package/2006/relationships'
    escape = lambda text: text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')
    rows = ['<row r="1"><c r="A1" t="inlineStr"><is><t>号码</t></is></c></row>']
    for at, cell in enumerate(cells, start=2):
        if isinstance(cell, int):
            rows.append(f'<row r="{at}"><c r="A{at}"><v>{cell}</v></c></row>')
        else:
            rows.append(f'<row r="{at}"><c r="A{at}" t="inlineStr"><is><t>{escape(cell)}</t></is>'
                        '</c></row>')
    files = {
        '[Content_Types].xml':
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
            'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-'
            'officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/'
            'sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.'
            'worksheet+xml"/></Types>',
        '_rels/.rels':
            f'<Relationships xmlns="{package}"><Relationship Id="rId1" Type="{relations}/'
            'officeDocument" Target="xl/workbook.xml"/></Relationships>',
        'xl/workbook.xml':
            f'<workbook xmlns="{main}" xmlns:r="{relations}"><sheets><sheet name="号码" sheetId="1" '
            'r:id="rId1"/></sheets></workbook>',
        'xl/_rels/workbook.xml.rels':
            f'<Relationships xmlns="{package}"><Relationship Id="rId1" Type="{relations}/worksheet" '
            'Target="worksheets/sheet1.xml"/></Relationships>',
        'xl/worksheets/sheet1.xml':
            f'<worksheet xmlns="{main}"><sheetData>{"".join(rows)}</sheetData></worksheet>',
    }
    path = os.path.join(tempfile.mkdtemp(prefix='tst_webpage-'), '号码.xlsx')
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as archive:
        for name, text in files.items():
            archive.writestr(name, text.encode())
    return path


def ndjson(base, body, content_type):
    status, _, answer = request(base + '/api/v1/batch?format=ndjson', body, content_type)
    assert status == 200, f'the batch API answered {status}: {answer[:200]!r}'
    lines = [json.loads(line) for line in answer.decode().splitlines() if line]
    return lines[1:-1]


def cells_of(row):
    return [str(row['id']), row['number'], row['province'], row['city'], row['cardType'],
            row['updateTime'], row.get('areaCode') or '', row.get('zipCode') or '']


def bars_of(texts):
    """The summary's bars, counted as the program's summary window counts them: most first, ties
    by label, past 31 bars the largest 30 and "其他", "查询失败" last, an empty text "未知"."""
    counts = {}
    for text in texts:
        counts[text] = counts.get(text, 0) + 1
    failed = counts.pop('查询失败', 0)
    bars = sorted(((('未知' if text == '' else text), count) for text, count in counts.items()),
                  key=lambda bar: (-bar[1], bar[0].encode('utf-16-be')))
    if len(bars) > 31:
        bars = bars[:30] + [('其他', sum(count for _, count in bars[30:]))]
    if failed:
        bars.append(('查询失败', failed))
    return bars


class WebPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = ServiceProcess('--quiet')
        cls.downloads = tempfile.mkdtemp(prefix='tst_webpage-downloads-')
        options = webdriver.ChromeOptions()
        options.binary_location = '/usr/bin/chromium'
        for argument in ('--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
                         '--no-first-run', '--disable-background-networking',
                         '--disable-component-update', '--disable-sync', '--window-size=1280,1400',
                         '--user-data-dir=' + tempfile.mkdtemp(prefix='tst_webpage-profile-')):
            options.add_argument(argument)
        options.add_experimental_option('prefs', {'download.default_directory': cls.downloads,
                                                  'download.prompt_for_download': False})
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        cls.browser = webdriver.Chrome(options=options,
                                       service=DriverService('/usr/bin/chromedriver'))
        cls.browser.execute_cdp_cmd('Browser.setDownloadBehavior',
                                    {'behavior': 'allow', 'downloadPath': cls.downloads})

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.service.stop()
        shutil.rmtree(cls.downloads, ignore_errors=True)

    def setUp(self):
        self.browser.get_log('browser')  # what earlier tests left

    def tearDown(self):
        # A script or style the policy refused, a file missing or a script that failed shows
        # here; the API's refusals are answers the page words.
        problems = [entry['message'] for entry in self.browser.get_log('browser')
                    if entry['level'] == 'SEVERE' and '/api/v1/batch' not in entry['message']]
        self.assertEqual(problems, [])

    # The page's helpers, as a user would see them.
    def element(self, element_id):
        return self.browser.find_element(By.ID, element_id)

    def text(self, element_id):
        return self.browser.execute_script(
            'return document.getElementById(arguments[0]).textContent', element_id)

    def wait_for_outcome(self, total):
        wait_until(lambda: self.text('message') != '开始批量查询..', 'the run to end')
        self.assertEqual(self.text('message'), '所有号码查询完毕..')
        self.assertTrue(self.text('progress').startswith(f'{total} / {total}'), self.text('progress'))

    def shown_rows(self):
        """The rows the table has built, in order: (aria-rowindex, cells)."""
        return self.browser.execute_script('''
            return [...document.querySelectorAll('#ListView1 .rows [role=row]')]
              .filter((row) => !row.hidden)
              .map((row) => [Number(row.getAttribute('aria-rowindex')),
                             [...row.children].map((cell) => cell.textContent)]);''')

    def download(self, format_button):
        before = set(os.listdir(self.downloads))
        self.browser.find_element(By.CSS_SELECTOR, f'button.export[data-format="{format_button}"]').click()
        wait_until(lambda: self.text('message') != '正在导出..', 'the export')
        self.assertEqual(self.text('message'), '成功导出全部数据..')

        def saved():
            names = set(os.listdir(self.downloads))
            if any(name.endswith('.crdownload') for name in names):
                return None  # still being written
            new = names - before
            return new.pop() if new else None
        name = wait_until(saved, 'the download')
        with open(os.path.join(self.downloads, name), 'rb') as file:
            return name, file.read()

    def test_page_and_its_files_carry_the_policy(self):
        # Every file the page loads, as the browser saw them: scripts, modules, the style sheet.
        self.browser.get(self.service.base + '/')
        wait_until(lambda: self.browser.execute_script('return document.readyState') == 'complete',
                   'the page to load')
        loaded = self.browser.execute_script(
            'return performance.getEntriesByType("resource").map((entry) => entry.name)')
        paths = ['/'] + sorted(url[len(self.service.base):] for url in loaded
                               if url.startswith(self.service.base + '/web/'))
        self.assertEqual(len(paths), 8, paths)  # the page, its style, five modules, Chart.js
        for path in paths:
            for method in ('GET', 'HEAD'):
                with self.subTest(path=path, method=method):
                    status, headers, body = request(self.service.base + path, method=method)
                    self.assertEqual(status, 200)
                    self.assertEqual(headers['Content-Type'],
                                     TYPES[os.path.splitext(path)[1] or '.html'])
                    self.assertEqual(headers['Content-Security-Policy'], POLICY)
                    self.assertEqual(headers['X-Content-Type-Options'], 'nosniff')
                    self.assertEqual(headers['Referrer-Policy'], 'no-referrer')
                    self.assertEqual(headers['Cache-Control'], 'no-cache')
                    self.assertEqual(len(body) > 0, method == 'GET')
        status, _, _ = request(self.service.base + '/web/missing.js')
        self.assertEqual(status, 404)

    def test_peer_outside_web_allow_is_refused(self):
        outside = ServiceProcess('--quiet', '--web-allow', '10.0.0.0/8')
        try:
            for path in ('/', '/web/app.js'):
                status, headers, body = request(outside.base + path)
                self.assertEqual(status, 403, path)
                self.assertNotIn(b'<html', body)
                self.assertTrue(json.loads(body)['msg'])
            status, _, _ = request(outside.base + '/api/v1/batch?format=ndjson', b'13800138000\n',
                                   'text/plain; charset=utf-8')
            self.assertEqual(status, 403)
        finally:
            outside.stop()

    def test_workbook_run_shows_the_api_rows_summary_and_csv(self):
        generator = random.Random(86)
        numbers = [generator.randrange(13000000000, 20000000000) for _ in range(300)]
        cells = ['+86 138 0013 8000', '150-3404-6615', 13912345678, '张三', UNPLACED, *numbers]
        path = workbook(cells)
        with open(path, 'rb') as file:
            upload = file.read()
        expected = ndjson(self.service.base, upload, XLSX_TYPE)
        self.assertEqual(len(expected), len(cells))
        statuses = [row['status'] for row in expected[:5]]
        self.assertEqual(statuses, ['placed', 'placed', 'placed', 'invalid', 'unplaced'])

        self.browser.get(self.service.base + '/')
        self.element('numberFile').send_keys(path)
        self.assertIn('号码.xlsx', self.text('source'))
        self.element('Command8').click()
        self.wait_for_outcome(len(cells))
        grid = self.element('ListView1')
        self.assertEqual(grid.get_attribute('aria-rowcount'), str(len(cells) + 1))

        # The first rows, by keyboard: the +86 and dashed forms looked up as their 11 digits, the
        # entry that is no number and the one the data cannot place failed as the program shows.
        grid.send_keys(Keys.HOME)
        shown = self.shown_rows()
        self.assertGreaterEqual(len(shown), 10)
        for index, cells_shown in shown:
            self.assertEqual(cells_shown, cells_of(expected[index - 2]), f'row {index - 1}')
        self.assertEqual(shown[0][1][1], '13800138000')
        self.assertEqual(shown[1][1][1], '15034046615')
        self.assertEqual(shown[3][1][1:6], ['张三', '查询失败', '查询失败', '查询失败', '查询失败'])
        self.assertEqual(shown[4][1][1:5], [UNPLACED, '查询失败', '查询失败', '中国移动'])
        self.assertEqual(grid.get_attribute('aria-activedescendant'),
                         self.browser.execute_script(
                             'return document.querySelector("#ListView1 .current").id'))
        # The last rows.
        grid.send_keys(Keys.END)
        shown = self.shown_rows()
        self.assertEqual(shown[-1][0], len(cells) + 1)
        for index, cells_shown in shown:
            self.assertEqual(cells_shown, cells_of(expected[index - 2]), f'row {index - 1}')

        # The summary counts what the table holds, as the program's window counts it.
        self.element('summaryButton').click()
        self.assertEqual(self.element('summaryButton').get_attribute('aria-expanded'), 'true')
        self.assertEqual(self.text('summaryTitle'), f'统计汇总 - 共 {len(cells)} 个号码')
        for canvas, name, field in (('provinceChart', '各省份号码数量', 'province'),
                                    ('carrierChart', '各运营商号码数量', 'cardType')):
            bars = bars_of([row[field] for row in expected])
            self.assertEqual(self.element(canvas).get_attribute('aria-label'),
                             f'{name}：' + '，'.join(f'{label} {count:,}' for label, count in bars))
        self.browser.save_screenshot(os.path.join(OUTPUT, 'tst_webpage.png'))

        # "导出为CSV" saves the API's own CSV of the same upload, byte for byte.
        status, headers, csv = request(self.service.base + '/api/v1/batch?format=csv', upload,
                                       XLSX_TYPE)
        self.assertEqual(status, 200)
        name, saved = self.download('csv')
        self.assertTrue(name.endswith('.csv'), name)
        self.assertEqual(saved, csv)

    def test_stopped_run_exports_only_the_entries_done(self):
        # A list far longer than the run gets to before the stop arrives.
        entries = [str(13800000000 + i * 7) for i in range(1000000)]
        path = os.path.join(tempfile.mkdtemp(prefix='tst_webpage-'), '号码.txt')
        with open(path, 'w', encoding='ascii') as file:
            file.write('\r\n'.join(entries) + '\r\n')
        self.browser.get(self.service.base + '/')
        self.element('numberFile').send_keys(path)
        self.element('Command8').click()
        wait_until(lambda: re.match(r'[1-9]\d* / ', self.text('progress')), 'the first rows')
        self.assertEqual(self.element('Command8').text, '停止查询')
        self.element('Command8').click()
        wait_until(lambda: self.text('message') == '批量查询已停止..', 'the stop')
        self.assertEqual(self.element('Command8').text, '开始查询')
        done, total = map(int, re.match(r'(\d+) / (\d+)', self.text('progress')).groups())
        self.assertEqual(total, 1000000)
        self.assertLess(done, total)
        # No row comes in after the stop: the table holds the rows the progress counts.
        self.assertEqual(self.element('ListView1').get_attribute('aria-rowcount'), str(done + 1))

        # The page sends the entries that have rows as lines of text.
        status, _, text = request(self.service.base + '/api/v1/batch?format=txt',
                                  ('\n'.join(entries[:done]) + '\n').encode(),
                                  'text/plain; charset=utf-8')
        self.assertEqual(status, 200)
        _, saved = self.download('txt')
        self.assertEqual(saved, text)
        shutil.rmtree(os.path.dirname(path), ignore_errors=True)

    def test_refused_upload_says_why_and_keeps_the_table(self):
        self.browser.get(self.service.base + '/')
        self.element('pastedNumbers').send_keys('13800138000\n15034046615')
        self.element('Command8').click()
        self.wait_for_outcome(2)
        # A workbook cut short: the service refuses it, in words for the user.
        path = workbook(['13800138000'] * 10)
        with open(path, 'rb') as file:
            damaged = file.read()[:-200]
        with open(path, 'wb') as file:
            file.write(damaged)
        status, _, body = request(self.service.base + '/api/v1/batch?format=ndjson', damaged,
                                  XLSX_TYPE)
        self.assertEqual(status, 422)
        reason = json.loads(body)['msg']
        self.element('numberFile').send_keys(path)
        self.element('Command8').click()
        wait_until(lambda: self.text('message') != '开始批量查询..', 'the refusal')
        self.assertEqual(self.text('message'), reason)
        self.assertEqual(self.element('ListView1').get_attribute('aria-rowcount'), '3')
        self.assertEqual([cells[1] for _, cells in self.shown_rows()],
                         ['13800138000', '15034046615'])
        shutil.rmtree(os.path.dirname(path), ignore_errors=True)

    def test_hostile_override_city_shows_as_text(self):
        folder = tempfile.mkdtemp(prefix='tst_webpage-overrides-')
        overrides = os.path.join(folder, 'overrides.tsv')
        with open(overrides, 'w', encoding='utf-8') as file:
            file.write(f'1390000\t广东\t{HOSTILE_CITY}\t中国移动\t0755\t518000\n')
        hostile = ServiceProcess('--quiet', '--overrides', overrides)
        try:
            self.browser.get(hostile.base + '/')
            # The whole run by keyboard: type the numbers, Tab to "开始查询", Enter.
            box = self.element('pastedNumbers')
            box.click()
            box.send_keys('13900001234\n13800138000')
            box.send_keys(Keys.TAB)
            self.assertEqual(self.browser.switch_to.active_element.get_attribute('id'), 'Command8')
            self.browser.switch_to.active_element.send_keys(Keys.ENTER)
            self.wait_for_outcome(2)
            shown = self.shown_rows()
            self.assertEqual(shown[0][1][1:4], ['13900001234', '广东', HOSTILE_CITY])
            self.assertEqual(self.browser.execute_script(
                'return document.querySelectorAll("#ListView1 img").length'), 0)
            self.element('summaryButton').click()
            with self.assertRaises(NoAlertPresentException):
                self.browser.switch_to.alert.text
        finally:
            hostile.stop()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    if not os.access(SERVICE, os.X_OK):
        sys.exit(f'usage: {sys.argv[0]} LUMIVO_SERVICE OUTPUT_DIR')
    unittest.main(argv=sys.argv[:1], verbosity=2)
