/*
 * Cuts statement text into tokens on demand and turns quoted literals into their values. A caller
 * walks the text by passing the end of one token (offset plus length) as the next position, until
 * it gets End. Text outside the subset comes back as an Illegal token with a reason, not as a
 * failure. Tokens hold only positions, so the same text must be passed again to read a word or a
 * literal.
 */
#include <array>
#include <cstring>
#include <string>

#include "Token.h"

namespace kiv::server::sql {

namespace {

bool isBlank(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isWordStart(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isWordPart(char16_t c) { return isWordStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }

struct KeywordName {
    const char* name;
    Keyword keyword;
};
// Names must be in upper case, since words are upper-cased before they are compared.
constexpr std::array<KeywordName, 16> kKeywords{{
    {"SELECT", Keyword::Select},
    {"FROM", Keyword::From},
    {"WHERE", Keyword::Where},
    {"ORDER", Keyword::Order},
    {"BY", Keyword::By},
    {"ASC", Keyword::Asc},
    {"DESC", Keyword::Desc},
    {"INSERT", Keyword::Insert},
    {"INTO", Keyword::Into},
    {"VALUES", Keyword::Values},
    {"UPDATE", Keyword::Update},
    {"SET", Keyword::Set},
    {"DELETE", Keyword::Delete},
    {"AND", Keyword::And},
    {"OR", Keyword::Or},
    {"LIKE", Keyword::Like},
}};

// Words are ASCII letters, digits and underscores, so upper-casing them byte by byte is exact; every
// statement has a few dozen words, and this runs for each.
Keyword lookUpKeyword(QStringView word) {
    // The length of the longest keywords, such as SELECT. It also sizes the buffer below, so a
    // longer keyword added to the table would not be recognised until this is raised.
    constexpr qsizetype kLongest = 6;
    if (word.size() > kLongest) return Keyword::None;
    char upper[kLongest];
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char16_t c = word[i].unicode();
        upper[i] = char(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    }
    // `upper` has no terminating NUL, so the lengths are compared first and then exactly that many
    // bytes. This also keeps a prefix such as "OR" from matching ORDER.
    for (const KeywordName& k : kKeywords)
        if (std::char_traits<char>::length(k.name) == size_t(word.size()) &&
            std::memcmp(k.name, upper, size_t(word.size())) == 0)
            return k.keyword;
    return Keyword::None;
}

Token make(TokenKind kind, qsizetype offset, qsizetype length) {
    Token t;
    t.kind = kind;
    t.offset = offset;
    t.length = length;
    return t;
}

Token illegal(IllegalKind why, qsizetype offset, qsizetype length) {
    Token t = make(TokenKind::Illegal, offset, length);
    t.illegal = why;
    return t;
}

}  // namespace

Token nextToken(QStringView sql, qsizetype pos) {
    const qsizetype n = sql.size();
    while (pos < n && isBlank(sql[pos].unicode())) ++pos;
    // End stands at the end of the text even after trailing blanks, and has no length.
    if (pos >= n) return make(TokenKind::End, n, 0);

    const char16_t c = sql[pos].unicode();
    // At the last character this is NUL, which matches none of the two-character tokens below.
    const char16_t next = pos + 1 < n ? sql[pos + 1].unicode() : u'\0';
    if (isWordStart(c)) {
        qsizetype end = pos + 1;
        while (end < n && isWordPart(sql[end].unicode())) ++end;
        // A word that is no keyword keeps Keyword::None and is still a Word, so table and column
        // names come out here too.
        Token t = make(TokenKind::Word, pos, end - pos);
        t.keyword = lookUpKeyword(sql.mid(pos, end - pos));
        return t;
    }
    switch (c) {
        case '\'': {
            // A quote inside the literal is written twice.
            qsizetype i = pos + 1;
            // For 'it''s' the pair in the middle is stepped over as one and the last quote ends
            // the token, giving length 7 with both outer quotes. An empty literal '' has length 2.
            while (i < n) {
                if (sql[i] == u'\'') {
                    if (i + 1 < n && sql[i + 1] == u'\'') {
                        i += 2;
                        continue;
                    }
                    return make(TokenKind::Text, pos, i + 1 - pos);
                }
                ++i;
            }
            // Without a closing quote the token takes in the rest of the text.
            return illegal(IllegalKind::UnterminatedText, pos, n - pos);
        }
        case '*':
            return make(TokenKind::Star, pos, 1);
        case ',':
            return make(TokenKind::Comma, pos, 1);
        case '(':
            return make(TokenKind::LeftParen, pos, 1);
        case ')':
            return make(TokenKind::RightParen, pos, 1);
        case '=':
            return make(TokenKind::Equal, pos, 1);
        case '<':
            // Two-character operators are tried first; otherwise "<=" would come out as Less
            // followed by Equal.
            if (next == '>') return make(TokenKind::NotEqual, pos, 2);
            if (next == '=') return make(TokenKind::LessEqual, pos, 2);
            return make(TokenKind::Less, pos, 1);
        case '>':
            if (next == '=') return make(TokenKind::GreaterEqual, pos, 2);
            return make(TokenKind::Greater, pos, 1);
        case ';':
            return illegal(IllegalKind::Semicolon, pos, 1);
        case '-':
            // A single '-' leaves the switch and ends up as Other, so "-5" gives an Other token
            // before the Number.
            if (next == '-') return illegal(IllegalKind::Comment, pos, 2);
            break;
        case '/':
            if (next == '*') return illegal(IllegalKind::Comment, pos, 2);
            break;
        case '"':
        case '`':
        case '[':
            return illegal(IllegalKind::QuotedName, pos, 1);
        default:
            break;
    }
    // Digits and dots are taken together, so "12.5" is reported as one Number of length 4.
    if (isDigit(c)) {
        qsizetype end = pos + 1;
        while (end < n && (isDigit(sql[end].unicode()) || sql[end] == u'.')) ++end;
        return illegal(IllegalKind::Number, pos, end - pos);
    }
    // One character (both halves of a surrogate pair) that has no place in the subset.
    const qsizetype len =
        (sql[pos].isHighSurrogate() && pos + 1 < n && sql[pos + 1].isLowSurrogate()) ? 2 : 1;
    return illegal(IllegalKind::Other, pos, len);
}

QString literalValue(QStringView sql, const Token& token) {
    // Needs a Text token, whose length is at least 2; an unterminated literal has no closing quote
    // to cut off.
    const QStringView inner = sql.mid(token.offset + 1, token.length - 2);
    if (!inner.contains(u'\'')) return inner.toString();
    QString value;
    value.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size(); ++i) {
        value.append(inner[i]);
        // Inside a Text token quotes come only in pairs, so skipping one after each is exact:
        // it''s becomes it's.
        if (inner[i] == u'\'') ++i;  // the second quote of a doubled pair
    }
    return value;
}

}  // namespace kiv::server::sql
