#pragma once
// The command line of one kivserver command, declared once: its options (each with a value, or a
// switch), their help texts with defaults taken from the constants, and its positional arguments.
// Parsing is QCommandLineParser's ("--name value", "--name=value", "--" ends the options); the help
// text is made from the same declarations, so what --help says and what the command takes cannot drift.

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kiv::server::admin {

struct OptionSpec {
    QString name;       // without the leading "--"
    QString valueName;  // empty: a switch that takes no value
    QString help;       // one or more sentences; wrapped to the help's width
};

class CommandLine {
public:
    // `command`: "serve", "member add", ...; `arguments`: the positional part of the usage line
    // ("LOGIN DISPLAYNAME"), empty when the command takes none; `about`: what the command does.
    CommandLine(QString command, QString arguments, QString about, QList<OptionSpec> options);

    // False with the reason (an unknown option, a missing value, an option given twice).
    bool parse(const QStringList& args, QString* error);

    bool helpWanted() const { return mParser.isSet(mHelp); }
    bool versionWanted() const { return mParser.isSet(mVersion); }
    bool isSet(const QString& option) const { return mParser.isSet(option); }
    std::optional<QString> value(const QString& option) const;
    QStringList positional() const { return mParser.positionalArguments(); }

    // "Usage: ...", the text about the command, then every option with its help.
    QString helpText() const;

private:
    QString mCommand;
    QString mArguments;
    QString mAbout;
    QList<OptionSpec> mOptions;
    QCommandLineParser mParser;
    QCommandLineOption mHelp{QStringList{QStringLiteral("h"), QStringLiteral("help")}};
    QCommandLineOption mVersion{QStringLiteral("version")};
};

// "kivserver <version>"; every command answers --version with it.
QString versionLine();

}  // namespace kiv::server::admin
