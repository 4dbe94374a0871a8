#include "LoginName.h"

#include <QList>
#include <QStringDecoder>

namespace kiv::server::rights {

namespace {

// Code points that draw nothing although their category says otherwise (Unicode's
// Default_Ignorable_Code_Point beyond the format characters, and the blank braille pattern).
bool drawsNothing(char32_t c) {
    return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
           (c >= 0x180B && c <= 0x180F) || c == 0x2800 || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0xFFA0 || (c >= 0xE0000 && c <= 0xE0FFF);
}

QString describe(char32_t c) {
    return QStringLiteral("U+") + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0');
}

// The code points of the text, a lone surrogate kept as itself (toUcs4 would make it U+FFFD).
QList<char32_t> codePoints(QStringView text) {
    QList<char32_t> points;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            points.append(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else {
            points.append(c.unicode());
        }
    }
    return points;
}

}  // namespace

QString decodeStoredText(const char* data, qsizetype size) {
    // ConvertInitialBom: a byte-order mark at the start is a character of the value, not a marker.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(data, size));
}

std::optional<QString> loginNameProblem(QStringView login) {
    const QList<char32_t> points = codePoints(login);
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        const bool edge = i == 0 || i == points.size() - 1;
        if (c == U' ') {
            if (edge) return QStringLiteral("a login name cannot begin or end with a blank");
            continue;
        }
        QString kind;
        switch (QChar::category(c)) {
            case QChar::Other_Control:
                kind = QStringLiteral("a control character");
                break;
            case QChar::Other_Format:
                kind = QStringLiteral("an invisible formatting character");
                break;
            case QChar::Other_Surrogate:
                kind = QStringLiteral("a lone surrogate");
                break;
            case QChar::Other_PrivateUse:
                kind = QStringLiteral("a private-use character");
                break;
            case QChar::Other_NotAssigned:
                kind = QStringLiteral("an unassigned character");
                break;
            case QChar::Separator_Space:
            case QChar::Separator_Line:
            case QChar::Separator_Paragraph:
                kind = QStringLiteral("a blank other than the plain space");
                break;
            default:
                if (drawsNothing(c)) kind = QStringLiteral("an invisible character");
                // A combining mark with nothing to combine with stands alone, unseen.
                else if (i == 0 && QChar::isMark(c))
                    kind = QStringLiteral("a combining mark at the start");
        }
        if (!kind.isEmpty())
            return QStringLiteral("a login name holds visible characters only, not %1 (%2 at character %3)")
                .arg(kind, describe(c))
                .arg(i + 1);
    }
    return std::nullopt;
}

QString normalisedLoginName(QStringView login) {
    return login.toString()
        .normalized(QString::NormalizationForm_KC)
        .toCaseFolded()
        .normalized(QString::NormalizationForm_KC);
}

}  // namespace kiv::server::rights
