#pragma once
// Command-line options of one kivserver command: "--name value", "--name=value", "--help"/"-h",
// then positional arguments ("--" ends the options).

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace kiv::server::admin {

class ArgParser {
public:
    // `valueOptions`: the options this command takes, each with a value, without the leading "--".
    explicit ArgParser(QStringList valueOptions) : mKnown(std::move(valueOptions)) {}

    // False with the reason (an unknown option, a missing value, an option given twice).
    bool parse(const QStringList& args, QString* error);

    bool helpWanted() const { return mHelp; }
    std::optional<QString> value(const QString& option) const;
    const QStringList& positional() const { return mPositional; }

private:
    QStringList mKnown;
    QMap<QString, QString> mValues;
    QStringList mPositional;
    bool mHelp = false;
};

}  // namespace kiv::server::admin
