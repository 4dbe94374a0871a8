#pragma once
// What a login name may hold, and how names are compared.
//
// A login name is compared exactly as it is stored, code unit for code unit: nothing on the way from
// the database to a session may drop or change a character (QString::fromUtf8, for one, silently
// drops a leading byte-order mark). A name that a member could not tell from another on screen is
// refused where names are made (a privileged member's insert, a member's rename, `kivserver member`):
// it holds visible characters only, inner blanks allowed, none at either end.
//
// The privileged list is matched on the normalised name (NFKC, case-folded), so that a look-alike of
// a privileged name (fullwidth letters, the Kelvin sign for a K) is reserved like the name itself.

#include <QString>
#include <QStringView>
#include <optional>

namespace kiv::server::rights {

// The text of a stored UTF-8 value, every character kept (a leading U+FEFF too).
QString decodeStoredText(const char* data, qsizetype size);

// Why `login` cannot be a login name ("... holds an invisible character U+200B at 3"), or nullopt.
// Empty names are refused by the callers, each in its own words.
std::optional<QString> loginNameProblem(QStringView login);

// NFKC, case-folded, NFKC again: the key under which look-alike names meet.
QString normalisedLoginName(QStringView login);

}  // namespace kiv::server::rights
