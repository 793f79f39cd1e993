#include "Mymd5.h"

#include "text/Gbk.h"

#include <array>
#include <cstdint>
#include <algorithm>

namespace {

using Word = std::uint32_t;

constexpr Word rotateLeft(Word x, int s)
{
    return (x << s) | (x >> (32 - s));
}

constexpr Word F(Word x, Word y, Word z) { return (x & y) | (~x & z); }
constexpr Word G(Word x, Word y, Word z) { return (x & z) | (y & ~z); }
constexpr Word H(Word x, Word y, Word z) { return x ^ y ^ z; }
constexpr Word I(Word x, Word y, Word z) { return y ^ (x | ~z); }

// RFC 1321's sine-derived constants T[1..64].
constexpr std::array<Word, 64> T = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// Shift amounts per round, four per round repeated over its 16 steps.
constexpr std::array<std::array<int, 4>, 4> S = {
    {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}}};

// Byte i of the message lands in word i / 4 at bit (i % 4) * 8: little-endian words.
Word wordAt(const unsigned char* bytes)
{
    return Word(bytes[0]) | Word(bytes[1]) << 8 | Word(bytes[2]) << 16 | Word(bytes[3]) << 24;
}

// Message-word index for step i (0..63), as RFC 1321 orders them per round.
constexpr int messageIndex(int i)
{
    switch (i / 16) {
    case 0:
        return i;
    case 1:
        return (5 * i + 1) % 16;
    case 2:
        return (3 * i + 5) % 16;
    default:
        return (7 * i) % 16;
    }
}

// Each word as its four bytes, least significant first, two upper-case hex digits each.
void writeHex(const std::array<Word, 4>& state, char* out)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (Word word : state)
        for (int byte = 0; byte < 4; ++byte) {
            const unsigned value = (word >> (byte * 8)) & 0xFF;
            *out++ = digits[value >> 4];
            *out++ = digits[value & 0xF];
        }
}

void processBlock(std::array<Word, 4>& state, const unsigned char* block)
{
    std::array<Word, 16> x;
    for (std::size_t i = 0; i < 16; ++i)
        x[i] = wordAt(block + 4 * i);
    // The state words rotate one place each step: a, d, c, b take turns as the target.
    Word a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        Word f;
        switch (round) {
        case 0:
            f = F(b, c, d);
            break;
        case 1:
            f = G(b, c, d);
            break;
        case 2:
            f = H(b, c, d);
            break;
        default:
            f = I(b, c, d);
            break;
        }
        const Word sum = a + f + x[std::size_t(messageIndex(i))] + T[std::size_t(i)];
        const Word next = b + rotateLeft(sum, S[std::size_t(round)][std::size_t(i % 4)]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state = {state[0] + a, state[1] + b, state[2] + c, state[3] + d};
}

// Whole 64-byte blocks straight from the message, then the padded tail: 0x80, zeros, and the
// bit length (low word, then high word) in the last 8 bytes of the last block.
std::array<Word, 4> digest(QByteArrayView bytes)
{
    std::array<Word, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint64_t n = std::uint64_t(bytes.size());
    std::uint64_t done = 0;
    for (; n - done >= 64; done += 64)
        processBlock(state, data + done);

    std::array<unsigned char, 128> tail{};
    const std::size_t rest = std::size_t(n - done);
    std::copy(data + done, data + n, tail.begin());
    tail[rest] = 0x80;
    const std::size_t tailSize = rest + 1 + 8 <= 64 ? 64 : 128;
    const std::uint64_t bits = n << 3;
    for (std::size_t i = 0; i < 8; ++i)
        tail[tailSize - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    processBlock(state, tail.data());
    if (tailSize == 128)
        processBlock(state, tail.data() + 64);
    return state;
}

} // namespace

namespace Mymd5 {

QString digestHex(QByteArrayView bytes)
{
    char hex[32];
    writeHex(digest(bytes), hex);
    return QString::fromLatin1(hex, 32);
}

std::string digestHexStd(std::string_view bytes)
{
    std::string hex(32, '0');
    writeHex(digest(QByteArrayView(bytes.data(), qsizetype(bytes.size()))), hex.data());
    return hex;
}

} // namespace Mymd5

QString MD5(const QString& text, int form)
{
    const QString full = Mymd5::digestHex(Gbk::byteForm(text));
    return form == 32 ? full : full.mid(8, 16);
}
