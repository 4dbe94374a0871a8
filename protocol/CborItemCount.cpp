#include "CborItemCount.h"

#include <QCborStreamReader>

namespace kiv::protocol {

bool cborItemsWithin(const QByteArray& payload, int maxItems, int maxDepth) {
    QCborStreamReader r(payload);
    int items = 0;
    int depth = 0;
    while (r.lastError() == QCborError::NoError) {
        if (depth > 0 && !r.hasNext()) {
            if (!r.leaveContainer() || --depth == 0) break;
            continue;
        }
        if (++items > maxItems) return false;
        if (r.isArray() || r.isMap()) {
            if (++depth > maxDepth) return false;
            r.enterContainer();
            continue;
        }
        // A text or byte string is skipped without being copied; a tag is counted, then the item it tags.
        const bool tag = r.isTag();
        r.next();
        if (depth == 0 && !tag) break;
    }
    return true;
}

}  // namespace kiv::protocol
