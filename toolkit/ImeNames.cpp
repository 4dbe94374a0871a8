#include "ImeNames.h"

#include <QObject>
#include <QVariant>

namespace kiv::toolkit {

namespace {
bool hasImeName(const QObject* object) {
    return object->metaObject()->indexOfProperty("ImeName") >= 0 ||
           object->dynamicPropertyNames().contains(QByteArrayLiteral("ImeName"));
}
}  // namespace

int ClearImeNames(QObject* owner) {
    int cleared = 0;
    // findChildren walks the ownership tree depth first in creation order.
    const QList<QObject*> owned = owner->findChildren<QObject*>();
    for (QObject* component : owned) {
        if (!hasImeName(component)) continue;
        // A property that cannot take a text (an int, say) refuses the write; it is passed over too.
        component->setProperty("ImeName", QString());
        ++cleared;
    }
    return cleared;
}

}  // namespace kiv::toolkit
