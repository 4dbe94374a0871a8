#pragma once
// What the project re-edit shows of the project: the detail window's label texts, times already read.

#include <QDateTime>
#include <QString>

struct TProjectEditValues {
    QString ProId, ProFrom, ProAim, ProContent, ProPerformer;
    QDateTime ProCreateTime, ProCompleteTime;
};
