// The rows held to be answered in key order: every row comes back whole, in the order of its key and,
// for equal keys, in the order it came; a row that would pass the bound is refused and leaves what
// is held as it was.

#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <random>
#include <vector>

#include "KeyOrderedRows.h"

using kiv::server::storage::KeyOrderedRows;

namespace {

QByteArray rowBytes(int n, int size) {
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) b[i] = char((n * 7 + i) & 0xff);
    return b;
}

QByteArray held(const KeyOrderedRows& rows, std::size_t i) {
    const KeyOrderedRows::Row r = rows.at(i);
    return QByteArray(r.bytes, r.size);
}

// Thousands of rows of 0–300 bytes, past the first room many times over, keys out of order and
// repeated.
TEST(KeyOrderedRows, RowsComeBackWholeInKeyOrderAndTiesInTheirOwnOrder) {
    KeyOrderedRows rows(8 * 1024 * 1024);
    std::mt19937 random(7);
    struct Sent {
        qint64 key;
        int n;
        QByteArray bytes;
    };
    std::vector<Sent> sent;
    for (int n = 0; n < 6000; ++n) {
        const qint64 key = qint64(random() % 2000) - 1000;  // negative keys too
        const QByteArray bytes = rowBytes(n, int(random() % 301));
        ASSERT_TRUE(rows.add(key, bytes.constData(), int(bytes.size())));
        sent.push_back({key, n, bytes});
    }
    rows.sort();
    std::stable_sort(sent.begin(), sent.end(), [](const Sent& a, const Sent& b) { return a.key < b.key; });
    ASSERT_EQ(rows.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        rows.prefetch(i + 8);  // past the end too
        ASSERT_EQ(held(rows, i), sent[i].bytes) << "row " << sent[i].n << " at " << i;
    }
}

// The bound counts the rows' bytes and their places in the index.
TEST(KeyOrderedRows, ARowPastTheBoundIsRefusedAndTheRestStaysAsItWas) {
    constexpr std::size_t index = KeyOrderedRows::kIndexBytesPerRow;
    KeyOrderedRows rows(1000 + 3 * index);
    const QByteArray a = rowBytes(1, 600), b = rowBytes(2, 400), c = rowBytes(3, 1);
    EXPECT_TRUE(rows.add(5, a.constData(), int(a.size())));
    EXPECT_FALSE(rows.add(1, rowBytes(9, 401 + index).constData(), int(401 + index)));
    EXPECT_TRUE(rows.add(3, b.constData(), int(b.size())));
    EXPECT_FALSE(rows.add(4, c.constData(), 1));
    EXPECT_TRUE(rows.add(4, nullptr, 0));  // an empty row still fits, exactly to the bound
    EXPECT_FALSE(rows.add(4, nullptr, 0));
    rows.sort();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(held(rows, 0), b);
    EXPECT_TRUE(held(rows, 1).isEmpty());
    EXPECT_EQ(held(rows, 2), a);
}

}  // namespace
