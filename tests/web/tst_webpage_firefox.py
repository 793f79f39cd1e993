#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The team's web page in Debian's Firefox ESR, headless, against lumivo-service from the build
tree on loopback. Debian 12 ships no geckodriver, so the browser is driven over its own
Marionette protocol: numbers pasted, a run, the table and summary read back and checked against
the batch API's own answer for the same list.

Usage: tst_webpage_firefox.py LUMIVO_SERVICE OUTPUT_DIR (the screenshot goes there).
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tst_webpage as page  # noqa: E402 (the service, the API and the counts, shared)


class Marionette:
    """A Firefox of its own, with a fresh profile, and one session on it."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix='tst_webpage_firefox-')
        # Port 0: Firefox picks a free one and writes it into the profile. No update checks, no
        # telemetry: nothing leaves the host.
        with open(os.path.join(self.profile, 'user.js'), 'w') as prefs:
            for name, value in (('marionette.port', 0), ('app.update.enabled', False),
                                ('datareporting.policy.dataSubmissionEnabled', False),
                                ('toolkit.telemetry.enabled', False),
                                ('network.captive-portal-service.enabled', False),
                                ('browser.safebrowsing.malware.enabled', False),
                                ('browser.safebrowsing.phishing.enabled', False)):
                prefs.write(f'user_pref("{name}", {json.dumps(value)});\n')
        self.process = subprocess.Popen(
            ['firefox-esr', '--headless', '--marionette', '--no-remote', '--profile', self.profile,
             'about:blank'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, 'MarionetteActivePort')
        port = int(page.wait_until(lambda: os.path.exists(port_file) and open(port_file).read(),
                                   'Firefox to listen for Marionette'))
        self.socket = socket.create_connection(('127.0.0.1', port), timeout=120)
        self.pending = b''
        self.last_id = 0
        assert self._receive()['applicationType'] == 'gecko'
        self.command('WebDriver:NewSession', {'capabilities': {}})

    def _receive(self):
        # Each message is "length:json".
        while b':' not in self.pending:
            self.pending += self.socket.recv(65536)
        length, rest = self.pending.split(b':', 1)
        while len(rest) < int(length):
            rest += self.socket.recv(65536)
        self.pending = rest[int(length):]
        return json.loads(rest[:int(length)])

    def command(self, name, parameters):
        self.last_id += 1
        message = json.dumps([0, self.last_id, name, parameters]).encode()
        self.socket.sendall(str(len(message)).encode() + b':' + message)
        _, _, error, result = self._receive()
        if error:
            raise AssertionError(f'{name}: {error}')
        return result.get('value') if isinstance(result, dict) else result

    def script(self, source, *arguments):
        return self.command('WebDriver:ExecuteScript', {'script': source, 'args': list(arguments)})

    def close(self):
        try:
            self.command('WebDriver:DeleteSession', {})
        finally:
            self.socket.close()
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
            shutil.rmtree(self.profile, ignore_errors=True)


class WebPageInFirefox(unittest.TestCase):
    def test_pasted_run_fills_the_table_and_summary_as_the_api_answers(self):
        service = page.ServiceProcess('--quiet')
        browser = Marionette()
        try:
            entries = ['+86 138-0013-8000', '张三', page.UNPLACED] + [
                f'1{3 + i % 7}{i * 7919 % 10**9:09d}' for i in range(397)]
            browser.command('WebDriver:Navigate', {'url': service.base + '/'})
            browser.script('''
                const box = document.getElementById('pastedNumbers');
                box.value = arguments[0];
                box.dispatchEvent(new Event('input', {bubbles: true}));
                document.getElementById('Command8').click();''', '\n'.join(entries))
            text = lambda element_id: browser.script(
                'return document.getElementById(arguments[0]).textContent', element_id)
            page.wait_until(lambda: text('message') == '所有号码查询完毕..', 'the run to end')
            self.assertTrue(text('progress').startswith(f'{len(entries)} / {len(entries)}'),
                            text('progress'))

            expected = [page.cells_of(row) for row in page.ndjson(
                service.base, '\n'.join(entries).encode(), 'text/plain; charset=utf-8')]
            shown = browser.script('''
                return [...document.querySelectorAll('#ListView1 .rows [role=row]')]
                  .filter((row) => !row.hidden)
                  .map((row) => [Number(row.getAttribute('aria-rowindex')),
                                 [...row.children].map((cell) => cell.textContent)]);''')
            self.assertGreater(len(shown), 5)
            for index, cells in shown:
                self.assertEqual(cells, expected[index - 2])  # row 1 is the header

            browser.script("document.getElementById('summaryButton').click();")
            page.wait_until(lambda: not browser.script(
                "return document.getElementById('summary').hidden"), 'the summary to open')
            # The charts say their bars to a screen reader, counted as the program counts them.
            for canvas, name, column in (('provinceChart', '各省份号码数量', 2),
                                         ('carrierChart', '各运营商号码数量', 4)):
                bars = page.bars_of([row[column] for row in expected])
                self.assertEqual(
                    browser.script('return document.getElementById(arguments[0])'
                                   '.getAttribute("aria-label")', canvas),
                    f'{name}：' + '，'.join(f'{label} {count:,}' for label, count in bars))

            shot = browser.command('WebDriver:TakeScreenshot', {'full': True})
            with open(os.path.join(page.OUTPUT, 'web-page-firefox.png'), 'wb') as file:
                file.write(base64.b64decode(shot))
        finally:
            browser.close()
            service.stop()


if __name__ == '__main__':
    if not os.access(page.SERVICE, os.X_OK):
        sys.exit(f'usage: {sys.argv[0]} LUMIVO_SERVICE OUTPUT_DIR')
    unittest.main(argv=sys.argv[:1], verbosity=2)
