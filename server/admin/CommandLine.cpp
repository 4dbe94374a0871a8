/*
 * Wraps QCommandLineParser for one command and makes its help text. The constructor registers each
 * OptionSpec with the parser, parse() has to run before the accessors mean anything, and
 * helpText() lays out the same specs in two columns. The help can be made without a parse, as it
 * depends on the declarations alone.
 */
#include "CommandLine.h"

namespace kiv::server::admin {

namespace {

constexpr qsizetype kHelpWidth = 100;  // columns of a help line
constexpr qsizetype kHelpIndent = 24;  // where an option's text starts

// `text` broken into lines of at most `width` columns at blanks, each but the first indented.
QString wrapped(const QString& text, qsizetype firstColumn, qsizetype indent, qsizetype width) {
    // column follows the length of the current line. With a width of 100 and column at 95, a word
    // of 4 still fits (95 + 1 + 4 = 100) and one of 5 starts a new line. Runs of blanks count as
    // one, and a word longer than a line is left whole.
    QString out;
    qsizetype column = firstColumn;
    bool first = true;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (!first && column + 1 + word.size() > width) {
            out += u'\n' + QString(indent, u' ');
            column = indent;
        } else if (!first) {
            out += u' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out;
}

}  // namespace

CommandLine::CommandLine(QString command, QString arguments, QString about, QList<OptionSpec> options)
    : mCommand(std::move(command)),
      mArguments(std::move(arguments)),
      mAbout(std::move(about)),
      mOptions(std::move(options)) {
    // With this mode "-db" means the same as "--db" instead of the short options d and b.
    mParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    mParser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    mParser.addOption(mHelp);
    mParser.addOption(mVersion);
    // Goes over the member, since the parameter was moved from and is empty by now.
    for (const OptionSpec& spec : mOptions) {
        QCommandLineOption option(spec.name);
        // The value name is what makes QCommandLineParser expect a value; without one the option
        // is a switch.
        if (!spec.valueName.isEmpty()) option.setValueName(spec.valueName);
        mParser.addOption(option);
    }
}

bool CommandLine::parse(const QStringList& args, QString* error) {
    // QCommandLineParser takes the first entry for the program's name and skips it, so one is put
    // in front; otherwise the first real argument would be lost.
    if (!mParser.parse(QStringList{QStringLiteral("kivserver")} + args)) {
        const QStringList unknown = mParser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            *error = QStringLiteral("unknown option --%1").arg(unknown.first());
        } else {
            // "Missing value after '--db'." as one line of ours: lower case, no full stop.
            *error = mParser.errorText();
            if (error->endsWith(u'.')) error->chop(1);
            if (!error->isEmpty()) (*error)[0] = error->at(0).toLower();
        }
        return false;
    }
    for (const OptionSpec& spec : mOptions) {
        // QCommandLineParser accepts a repeated option and would use the last value, so the
        // repetition is refused here. A switch may be repeated, as that changes nothing.
        if (!spec.valueName.isEmpty() && mParser.values(spec.name).size() > 1) {
            *error = QStringLiteral("option --%1 is given twice").arg(spec.name);
            return false;
        }
    }
    return true;
}

std::optional<QString> CommandLine::value(const QString& option) const {
    // The parser returns an empty string for an option that is not set, so this check is what
    // tells an absent option from one given an empty value.
    if (!mParser.isSet(option)) return std::nullopt;
    return mParser.value(option);
}

QString CommandLine::helpText() const {
    QString usage = QStringLiteral("Usage: kivserver %1").arg(mCommand);
    if (!mOptions.isEmpty()) usage += QStringLiteral(" [OPTIONS]");
    if (!mArguments.isEmpty()) usage += u' ' + mArguments;
    QString text = usage + QStringLiteral("\n\n");
    // A blank line separates paragraphs; a single line break within one becomes a blank, so the
    // text is wrapped afresh.
    for (const QString& paragraph : mAbout.split(QStringLiteral("\n\n")))
        text += wrapped(QString(paragraph).replace(u'\n', u' '), 0, 0, kHelpWidth) + QStringLiteral("\n\n");
    text += QStringLiteral("Options:\n");
    QList<OptionSpec> all = mOptions;
    all.append({QStringLiteral("help"), {}, QStringLiteral("show this help")});
    all.append({QStringLiteral("version"), {}, QStringLiteral("show the version")});
    for (const OptionSpec& spec : all) {
        QString head = QStringLiteral("  --") + spec.name;
        if (!spec.valueName.isEmpty()) head += u' ' + spec.valueName;
        // At least two blanks part the option from its text. "  --db URL" has 10 characters and
        // gets 14 blanks to reach column 24; a head of 22 gets 2, and one of 23 or more puts its
        // text on the next line.
        if (head.size() + 1 >= kHelpIndent) {
            text += head + u'\n' + QString(kHelpIndent, u' ');
        } else {
            text += head + QString(kHelpIndent - head.size(), u' ');
        }
        text += wrapped(spec.help, kHelpIndent, kHelpIndent, kHelpWidth) + u'\n';
    }
    return text;
}

QString versionLine() { return QStringLiteral("kivserver %1\n").arg(QStringLiteral(KIV_VERSION)); }

}  // namespace kiv::server::admin
