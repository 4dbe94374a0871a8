#include "DisplayName.h"

namespace kiv::server::rights {

QString foldedDisplayName(const QString& name) {
    // Normalised twice around the folding: folding may undo the normal form (NFKC is not closed
    // under case folding), and the trimming comes last so that a blank that NFKC makes is dropped.
    return name.normalized(QString::NormalizationForm_KC)
        .toCaseFolded()
        .normalized(QString::NormalizationForm_KC)
        .trimmed();
}

}  // namespace kiv::server::rights
