#pragma once
// How display names are told apart. Two display names are the same name when they are equal after
// trimming, compatibility normalisation (NFKC) and case folding: "Ａｎｎ ", "ann" and "ANN" all pass
// for one member, so no member may take a name that folds to another member's.

#include <QString>

namespace kiv::server::rights {

// The form two display names are compared in.
QString foldedDisplayName(const QString& name);

}  // namespace kiv::server::rights
