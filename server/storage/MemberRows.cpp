#include "MemberRows.h"

namespace kiv::server::storage {

using namespace kiv::server::sql;

namespace {

// The columns with an ordinary index that an equality may bound the candidates by.
bool indexedForEquality(TableId table, int column) {
    const TableDef& t = tableDef(table);
    const QString& name = t.columns.value(column);
    switch (table) {
        case TableId::Programe:
            return name == QLatin1StringView("ProId") || name == QLatin1StringView("ProDemander");
        case TableId::Task:
            return name == QLatin1StringView("TaskId") || name == QLatin1StringView("TaskDemander");
        default:
            return false;
    }
}

// The name inside a '%name%' pattern, when the pattern means exactly "the text contains name": no
// other wildcard ('%', '_'), no escape character (the PostgreSQL rendering has none either, but a
// backslash is kept out all the same) and no NUL, which SQLite's LIKE treats as the end of the text.
std::optional<QString> containedName(const QString& pattern) {
    if (pattern.size() < 3 || !pattern.startsWith(u'%') || !pattern.endsWith(u'%')) return std::nullopt;
    const QString name = pattern.mid(1, pattern.size() - 2);
    for (const QChar c : name)
        if (c == u'%' || c == u'_' || c == u'\\' || c == QChar(0)) return std::nullopt;
    return name;
}

std::optional<std::vector<CandidateSource>> sourcesOf(TableId table, const Condition& c) {
    switch (c.kind) {
        case Condition::Kind::Compare:
            if (c.op == CompareOp::Like && c.column == memberRowColumn(table)) {
                if (const auto name = containedName(c.literal))
                    return std::vector<CandidateSource>{{CandidateSource::Kind::MemberName, c.column, *name}};
            } else if (c.op == CompareOp::Equal && indexedForEquality(table, c.column)) {
                return std::vector<CandidateSource>{{CandidateSource::Kind::Equal, c.column, c.literal}};
            }
            return std::nullopt;
        case Condition::Kind::And: {
            // Any operand bounds the conjunction; a member name bounds it most tightly as a rule.
            std::optional<std::vector<CandidateSource>> best;
            for (const Condition& operand : c.operands) {
                auto s = sourcesOf(table, operand);
                if (!s) continue;
                const bool named = s->front().kind == CandidateSource::Kind::MemberName;
                if (!best || (named && best->front().kind != CandidateSource::Kind::MemberName))
                    best = std::move(s);
            }
            return best;
        }
        case Condition::Kind::Or: {
            std::vector<CandidateSource> all;
            for (const Condition& operand : c.operands) {
                auto s = sourcesOf(table, operand);
                if (!s) return std::nullopt;  // one unbounded branch: every row is a candidate
                all.insert(all.end(), s->begin(), s->end());
            }
            return all;
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<QString> CandidateRows::names() const {
    std::vector<QString> out;
    for (const CandidateSource& s : sources)
        if (s.kind == CandidateSource::Kind::MemberName &&
            std::find(out.begin(), out.end(), s.value) == out.end())
            out.push_back(s.value);
    return out;
}

int memberRowColumn(TableId table) {
    switch (table) {
        case TableId::Programe:
            return tableDef(table).columnIndex(u"ProPerformer");
        case TableId::Task:
            return tableDef(table).columnIndex(u"TaskPerformer");
        default:
            return -1;
    }
}

int memberRowTableNumber(TableId table) {
    return table == TableId::Programe ? 1 : table == TableId::Task ? 2 : 0;
}

std::optional<CandidateRows> candidateRows(const Statement& statement) {
    if (statement.kind != StatementKind::Select || !statement.where) return std::nullopt;
    if (memberRowColumn(statement.table->id) < 0) return std::nullopt;
    auto sources = sourcesOf(statement.table->id, *statement.where);
    if (!sources) return std::nullopt;
    const bool named = std::any_of(sources->begin(), sources->end(), [](const CandidateSource& s) {
        return s.kind == CandidateSource::Kind::MemberName;
    });
    // Equalities alone the database's own planner serves with its indexes.
    if (!named) return std::nullopt;
    return CandidateRows{std::move(*sources)};
}

}  // namespace kiv::server::storage
