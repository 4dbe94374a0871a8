#pragma once
// Tokens of the server's SQL subset. A token records where it stands in the statement text (offsets
// count UTF-16 code units of the text as received); its text is read back from the statement.

#include <QString>
#include <QStringView>

namespace kiv::server::sql {

enum class TokenKind {
    Word,  // a keyword or a table/column name
    Text,  // a single-quoted literal
    Star,
    Comma,
    LeftParen,
    RightParen,
    Equal,
    NotEqual,  // <>
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    End,
    Illegal,
};

enum class Keyword {
    None,
    Select,
    From,
    Where,
    Order,
    By,
    Asc,
    Desc,
    Insert,
    Into,
    Values,
    Update,
    Set,
    Delete,
    And,
    Or,
    Like
};

// Why a stretch of text is not a token of the subset; the parser turns it into its message.
enum class IllegalKind { None, Semicolon, Comment, UnterminatedText, QuotedName, Number, Other };

struct Token {
    TokenKind kind = TokenKind::End;
    qsizetype offset = 0;
    qsizetype length = 0;
    Keyword keyword = Keyword::None;
    IllegalKind illegal = IllegalKind::None;

    QStringView text(QStringView sql) const { return sql.mid(offset, length); }
};

// The token that starts at or after `pos` (blanks skipped). Keeps no state; never throws.
Token nextToken(QStringView sql, qsizetype pos);

// The value of a Text token: the quotes removed, each '' inside turned into one quote.
QString literalValue(QStringView sql, const Token& token);

}  // namespace kiv::server::sql
