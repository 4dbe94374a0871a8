/*
 * Works out a row's fill colour and the title line from a snapshot's fields.
 */
#include "GridSnapshot.h"

namespace kiv::report {

QColor GridSnapshot::fill(qsizetype row) const {
    // Opaque black is 0xFF000000, so it is not mistaken for none.
    if (row < 0 || row >= fills.size() || fills.at(row) == 0) return {};
    return QColor::fromRgb(fills.at(row));
}

QString GridSnapshot::titleLine() const {
    const QString what = subject.isEmpty() ? sheetName : subject;
    return what + QStringLiteral("　成员：") + member + QStringLiteral("　时间：") +
           takenAt.toString(kTimeFormat);
}

}  // namespace kiv::report
