// The SQL subset: tokenizer, parser and renderer on any text. A statement the parser accepts is
// rendered for both backends with one parameter per placeholder, and run on a scratch SQLite
// database with the server's schema, where it must run or fail with a reason, never crash.
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Parser.h"
#include "SqlRenderer.h"
#include "SqliteDatabase.h"
#include "Token.h"

using namespace kiv::server;

namespace {

class CountingSink : public storage::RowSink {
public:
    bool row(const storage::Cell* cells, int count) override {
        for (int i = 0; i < count; ++i)
            if (!cells[i].null && cells[i].size > 0 && !cells[i].data) std::abort();
        return ++rows < 100;
    }
    int rows = 0;
};

storage::Storage& scratchStorage() {
    static QTemporaryDir dir;
    static std::unique_ptr<storage::SqliteDatabase> database;
    static std::unique_ptr<storage::Storage> storage;
    if (!storage) {
        QString error;
        const QString path = dir.filePath(QStringLiteral("fuzz.db"));
        if (!dir.isValid() || !storage::SqliteDatabase::initialise(path, &error)) std::abort();
        database = storage::SqliteDatabase::open(path, &error);
        if (!database) std::abort();
        storage = database->connect(&error);
        if (!storage) std::abort();
    }
    return *storage;
}

qsizetype placeholders(const QByteArray& text, bool numbered) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (numbered ? text[i] == '$' : text[i] == '?') ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString sql = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // Every token lies inside the text, and the tokens move forward.
    for (qsizetype pos = 0;;) {
        const sql::Token t = sql::nextToken(sql, pos);
        if (t.offset < pos || t.length < 0 || t.offset + t.length > sql.size()) std::abort();
        if (t.kind == sql::TokenKind::End || t.kind == sql::TokenKind::Illegal) break;
        if (t.length == 0) std::abort();
        if (t.kind == sql::TokenKind::Text) (void)sql::literalValue(sql, t);
        pos = t.offset + t.length;
    }
    const sql::ParseResult parsed = sql::parseStatement(sql);
    if (!parsed.ok()) {
        if (parsed.error.reason.isEmpty()) std::abort();
        return 0;
    }
    const sql::Statement& statement = *parsed.statement;
    storage::SqlDialect sqlite;
    sqlite.insertionOrder = QByteArrayLiteral("rowid");
    storage::SqlDialect numbered;
    numbered.numberedPlaceholders = true;
    numbered.insertionOrder = QByteArrayLiteral("ctid");
    for (const storage::SqlDialect* dialect : {&sqlite, &numbered}) {
        // Literals never reach the text: one placeholder per parameter, and nothing else.
        const storage::RenderedSql rendered = storage::renderSql(statement, *dialect);
        if (placeholders(rendered.text, dialect->numberedPlaceholders) != qsizetype(rendered.params.size()))
            std::abort();
    }
    storage::Storage& storage = scratchStorage();
    if (statement.kind == sql::StatementKind::Select) {
        CountingSink sink;
        (void)storage.select(statement, sink);
    } else {
        qint64 changed = 0;
        if (const auto error = storage.execute(statement, &changed); !error && changed < 0) std::abort();
    }
    return 0;
}
