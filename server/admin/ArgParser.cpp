/*
 * Sorts a command's arguments in one pass from left to right into option values, positional
 * arguments and the help flag. parse() fills the members that the accessors then read, so it has
 * to run first. The values stay in the object, so parsing twice with the same parser would report
 * a repeated option as given twice.
 */
#include "ArgParser.h"

namespace kiv::server::admin {

bool ArgParser::parse(const QStringList& args, QString* error) {
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (optionsEnded || !arg.startsWith(u'-') || arg == QLatin1StringView("-")) {
            mPositional.append(arg);
            continue;
        }
        if (arg == QLatin1StringView("--")) {
            optionsEnded = true;
            continue;
        }
        if (arg == QLatin1StringView("--help") || arg == QLatin1StringView("-h")) {
            mHelp = true;
            continue;
        }
        if (!arg.startsWith(QLatin1StringView("--"))) {
            *error = QStringLiteral("unknown option %1").arg(arg);
            return false;
        }
        QString name = arg.mid(2);
        std::optional<QString> value;
        // Only the first "=" splits: "--db=a=b" gives the name "db" and the value "a=b". The value
        // is copied out before the name is cut short.
        if (const qsizetype eq = name.indexOf(u'='); eq >= 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
        }
        if (!mKnown.contains(name)) {
            *error = QStringLiteral("unknown option --%1").arg(name);
            return false;
        }
        if (mValues.contains(name)) {
            *error = QStringLiteral("option --%1 is given twice").arg(name);
            return false;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("option --%1 needs a value").arg(name);
                return false;
            }
            // The next argument is taken whatever it looks like, so "--db --help" makes "--help"
            // the value of db; the increment keeps the loop from reading it again.
            value = args[++i];
        }
        mValues.insert(name, *value);
    }
    return true;
}

std::optional<QString> ArgParser::value(const QString& option) const {
    const auto it = mValues.find(option);
    if (it == mValues.end()) return std::nullopt;
    return *it;
}

}  // namespace kiv::server::admin
