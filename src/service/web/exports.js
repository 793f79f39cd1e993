// SPDX-License-Identifier: GPL-3.0-or-later
// "导出为Excel", "导出为CSV", "导出文本": the service writes the file with the program's own
// exporters from the same list, and the browser saves it.
import { refusalText, BatchError } from './batch.js';

const FallbackNames = { xlsx: '查询结果.xlsx', csv: '查询结果.csv', txt: '查询结果.txt' };

// filename*=UTF-8''… where the service gives it, else filename="…" or filename=….
export function fileNameOf(disposition, format) {
  if (disposition) {
    const encoded = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(disposition);
    if (encoded) {
      try {
        return decodeURIComponent(encoded[1].trim());
      } catch (error) {
        // a malformed escape: try the plain name
      }
    }
    const plain = /filename\s*=\s*(?:"([^"]*)"|([^;]+))/i.exec(disposition);
    if (plain)
      return (plain[1] !== undefined ? plain[1] : plain[2]).trim();
  }
  return FallbackNames[format];
}

// Posts `input` ({body, type}) for `format` and saves the answer under the name it gives.
export async function exportAs(format, input) {
  let response;
  try {
    response = await fetch(`api/v1/batch?format=${format}`, {
      method: 'POST',
      headers: { 'Content-Type': input.type },
      body: input.body,
    });
  } catch (error) {
    throw new BatchError('无法连接查询服务器');
  }
  if (!response.ok)
    throw new BatchError(await refusalText(response));
  const blob = await response.blob();
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = fileNameOf(response.headers.get('Content-Disposition'), format);
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has its own copy by then.
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}
