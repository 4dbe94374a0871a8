#pragma once
// Recursive-descent parser of the server's SQL subset:
//
//   statement := select | insert | update | delete          (one statement, nothing after it)
//   select    := SELECT ( '*' | column ) FROM table [WHERE cond] [ORDER BY column [ASC|DESC] {, ...}]
//   insert    := INSERT INTO table VALUES '(' literal {, literal} ')'        (all columns, in table order)
//   update    := UPDATE table SET column '=' literal {, column '=' literal} [WHERE cond]
//   delete    := DELETE [FROM] table [WHERE cond]
//   cond      := term {OR term};  term := factor {AND factor};  factor := '(' cond ')' | column op literal
//   op        := '=' | '<>' | '<' | '<=' | '>' | '>=' | LIKE
//   literal   := single-quoted text, '' inside stands for one quote
//
// Keywords, tables and columns match without regard to case. Anything else is refused with the
// offset where it stands.

#include <QStringView>
#include <optional>

#include "SqlError.h"
#include "Statement.h"

namespace kiv::server::sql {

inline constexpr qsizetype kMaxStatementLength = 4 * 1024 * 1024;
inline constexpr int kMaxNesting = 32;
inline constexpr int kMaxComparisons = 256;
inline constexpr int kMaxOrderTerms = 16;

struct ParseResult {
    std::optional<Statement> statement;
    SqlError error;  // meaningful when statement is empty

    bool ok() const { return statement.has_value(); }
};

ParseResult parseStatement(QStringView sql);

}  // namespace kiv::server::sql
