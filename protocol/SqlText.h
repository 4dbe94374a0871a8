#pragma once
// How a value goes into the text of a statement, the one rule that the client, kivsql and the
// server's admin commands share: leading and trailing characters of code 32 or below are trimmed
// (as the windows trim what members type), then the value is enclosed in single quotes with every
// quote inside doubled, so that it can never end the literal.

#include <QString>

namespace kiv::protocol {

// `text` without its leading and trailing characters of code 32 or below.
QString trimmedText(const QString& text);
// `text` enclosed in single quotes, each quote in it doubled; nothing trimmed.
QString quotedText(const QString& text);
// quotedText(trimmedText(text)): the literal for a value that a member typed.
inline QString literalOf(const QString& text) { return quotedText(trimmedText(text)); }

}  // namespace kiv::protocol
