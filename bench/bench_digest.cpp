// Mymd5::digestHex against QCryptographicHash MD5 over the same 1 MiB, taking turns.
#include "digest/Mymd5.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Takes a copy and sorts it, so the caller's run order is kept; for an even count it picks the
// upper of the two middle values, e.g. index 150 of 300 rates.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 300;
    constexpr qsizetype Size = 1024 * 1024;

    QByteArray bytes(Size, Qt::Uninitialized);
    QRandomGenerator random(7);
    // Fills Size / 4 quint32 words, which is every byte of the 1 MiB buffer; the fixed seed gives
    // the same bytes on each run.
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), Size / 4);

    // Both must give the same digest, or the speeds compare nothing.
    const QString ours = Mymd5::digestHex(bytes);
    // Qt gives lowercase hex, so it is uppercased to compare as text with Mymd5::digestHex.
    const QString qt = QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
    if (ours != qt) {
        std::fprintf(stderr, "bench_digest: digests differ: ours %s, Qt %s\n", qPrintable(ours),
                     qPrintable(qt));
        return 1;
    }

    // The result is kept and compared so no repetition can be optimised away.
    std::vector<double> oursMBs, qtMBs;
    QString sink;
    QElapsedTimer timer;
    for (int i = 0; i < repetitions; ++i) {
        timer.start();
        sink = Mymd5::digestHex(bytes);
        // Rate in MB of 10^6 bytes per second: 1,048,576 bytes in 2 ms gives about 524 MB/s.
        oursMBs.push_back(Size / 1e6 / (timer.nsecsElapsed() / 1e9));
        if (sink != qt)
            return 1;
        // Qt is timed right after ours in the same repetition, so a slowing machine moves both
        // rates alike.
        timer.start();
        sink = QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
        qtMBs.push_back(Size / 1e6 / (timer.nsecsElapsed() / 1e9));
        if (sink != qt)
            return 1;
    }

    // The medians go into the ratio; the spread from min to max goes only to stderr, keeping
    // stdout to one summary line.
    const double oursRate = median(oursMBs);
    const double qtRate = median(qtMBs);
    std::fprintf(stderr,
                 "bench_digest: %d repetitions of 1 MiB each; ours %.0f..%.0f MB/s, Qt %.0f..%.0f "
                 "MB/s (MB = 10^6 bytes)\n",
                 repetitions, *std::min_element(oursMBs.begin(), oursMBs.end()),
                 *std::max_element(oursMBs.begin(), oursMBs.end()),
                 *std::min_element(qtMBs.begin(), qtMBs.end()),
                 *std::max_element(qtMBs.begin(), qtMBs.end()));
    // The ratio is our throughput over Qt's, so above 1 means ours is faster; the goal of at least
    // 0.5 is only printed, never checked.
    std::printf("digest: ours %.0f MB/s yardstick %.0f MB/s (QCryptographicHash) ratio %.2f "
                "| 1 MiB, median of %d, goal >= 0.5\n",
                oursRate, qtRate, oursRate / qtRate, repetitions);
    return 0;
}
